#pragma once
// The menu resources (account, tray, proxy and node menus) and the owner that runs their commands.
#include <QString>
#include <vector>

class QMenu;
class QWidget;

namespace tavrel {

// Receives the commands of a menu and decides their enabling each time the menu is shown.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    virtual bool commandEnabled(int command) const = 0;
    virtual void runCommand(int command) = 0;
};

struct MenuEntry {
    int command = 0;  // 0: separator
    QString text;
};

struct MenuResource {
    int id = 0;
    QString popup;  // name of the resource's popup; not shown
    std::vector<MenuEntry> entries;
};

// The menu resource with this id, or nullptr.
const MenuResource* findMenu(int menuId);
// The context menu resource of a list control id (1003 -> 136, 1042 -> 145, 1052 -> 148), or 0.
int contextMenuFor(int controlId);

// Builds the menu; every action is named by its command id and carries it as data. Enabling is
// asked of the target whenever the menu is about to show.
QMenu* buildMenu(int menuId, CommandTarget& target, QWidget* parent = nullptr);
// Asks the target for the enabling of every action of menu (also done on aboutToShow).
void updateMenuEnabling(QMenu& menu, const CommandTarget& target);

}  // namespace tavrel
