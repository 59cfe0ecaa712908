#pragma once
// The notification-area icon of the hidden main window: tip "江湖Tavrel", menu 141, restore on a
// left double click. It exists only while the window is hidden.
#include <QObject>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace tavrel {

class CommandTarget;

class TrayIcon final : public QObject {
    Q_OBJECT
public:
    TrayIcon(CommandTarget& target, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop offers a notification area; without one the window minimises normally.
    static bool available();
    // Replaces the desktop's answer (for platforms that cannot tell, and for tests); nullopt
    // asks the desktop again.
    static void overrideAvailable(std::optional<bool> available);

    void add();
    void remove();
    bool visible() const;
    QMenu* menu() const { return menu_.get(); }

signals:
    void restoreRequested();

private:
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_;
};

}  // namespace tavrel
