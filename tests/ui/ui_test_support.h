#pragma once
// Shared pieces of the window tests: the application object, a stand-in engine, recorded message
// boxes and a settings root with accounts.
#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "settings/records.h"
#include "ui/dialog_launcher.h"
#include "ui/dialogs/message_box.h"

namespace tavrel::test {

// Runs the user-interface thread's events until done() holds or the time is up; returns done().
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class FakeEngine final : public EngineControl {
public:
    void startEngine() override { ++starts; }
    void logoutAll() override {
        ++logouts;
        if (onLogout) onLogout();
    }
    void onTimer(int) override {}
    bool busy() const override {
        ++looks;
        return isBusy.load();
    }
    bool running() const override {
        ++looks;
        return isRunning.load();
    }
    bool accountOnline(std::size_t i) const override { return online.count(i) != 0; }
    std::u16string accountCookie(std::size_t i) const override { return online.count(i) ? u"ASPSESSIONIDX=FAKE" : u""; }
    std::u16string accountLastResult(std::size_t i) const override {
        const auto it = lastResults.find(i);
        return it == lastResults.end() ? std::u16string() : it->second;
    }
    std::u16string gameHost() const override { return u"game.tavrel.test"; }
    LogoutProgress logoutProgress() const override { return {passed.load(), total.load()}; }

    std::atomic<bool> isRunning{false};
    std::atomic<bool> isBusy{false};
    std::atomic<std::size_t> passed{0};  // the logout's progress
    std::atomic<std::size_t> total{0};
    mutable std::atomic<int> looks{0};  // calls of busy() and running(): a test can wait for the next ones
    int starts = 0;
    int logouts = 0;
    std::function<void()> onLogout;  // runs inside logoutAll
    std::set<std::size_t> online;  // accounts the fake run has online
    std::map<std::size_t, std::u16string> lastResults;
};

struct RecordedMessage {
    MessageKind kind;
    QString text;
};

// Records every message box of the window and answers confirmations with `answer`.
class MessageRecorder {
public:
    MessageRecorder() {
        previous_ = setMessageHandler([this](QWidget*, MessageKind kind, const QString& text) {
            messages.push_back({kind, text});
            return kind == MessageKind::Information || answer;
        });
    }
    ~MessageRecorder() { setMessageHandler(previous_); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<RecordedMessage> messages;
    bool answer = true;

private:
    MessageHandler previous_;
};

class RecordingLauncher final : public DialogLauncher {
public:
    void idleSettings(CTavrelDlg&) override { calls.push_back("idle"); }
    void farmSettings(CTavrelDlg&) override { calls.push_back("farm"); }
    void taskSettings(CTavrelDlg&) override { calls.push_back("task"); }
    void proxySettings(CTavrelDlg&) override { calls.push_back("proxy"); }
    void addAccount(CTavrelDlg&) override { calls.push_back("add"); }
    void editAccount(CTavrelDlg&, int row) override { calls.push_back("edit " + std::to_string(row)); }
    std::filesystem::path chooseCsvFile(CTavrelDlg&, bool forExport) override {
        calls.push_back(forExport ? "csv export" : "csv import");
        return csvFile;
    }

    std::vector<std::string> calls;
    std::filesystem::path csvFile;  // what chooseCsvFile answers (empty: cancelled)
};

// A root with one account per name (summary "summary of <name>").
inline std::unique_ptr<CTavrelData> rootWithAccounts(const std::vector<std::u16string>& names) {
    auto root = std::make_unique<CTavrelData>();
    root->accounts.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        root->accounts[i].name = names[i];
        root->accounts[i].summary = u"summary of " + names[i];
    }
    return root;
}

}  // namespace tavrel::test
