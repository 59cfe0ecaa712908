/*
 * Holds the menus as a table of ids and texts and turns an entry of it into a QMenu whose actions
 * carry their command ids. A list control's id leads through contextMenuFor() to a menu id, and
 * buildMenu() looks that up and creates the actions. The CommandTarget decides which are enabled,
 * at building and again before each showing. Nothing here runs a command: whoever shows the menu
 * reads the id from the chosen action and passes it on.
 */
#include "ui/menus.h"

#include <QAction>
#include <QMenu>

#include "ui/ui_ids.h"

namespace tavrel {
namespace {

// Built on first use and unchanged afterwards. Command 0 with an empty text marks a separator. The
// account and proxy menus share kCmdClearList, so that id alone does not tell which list is meant.
const std::vector<MenuResource>& menuTable() {
    static const std::vector<MenuResource> table = {
        {ids::kAccountMenu,
         QStringLiteral("账号管理"),
         {{ids::kCmdAddAccount, QStringLiteral("增加账号")},
          {ids::kCmdEditAccount, QStringLiteral("编辑账号")},
          {ids::kCmdDeleteAccount, QStringLiteral("删除账号")},
          {ids::kCmdClearList, QStringLiteral("清空列表")},
          {ids::kCmdOpenInBrowser, QStringLiteral("在浏览器中打开")},
          {0, {}},
          {ids::kCmdImportAccounts, QStringLiteral("导入账号(CSV)...")},
          {ids::kCmdExportAccounts, QStringLiteral("导出账号(CSV)...")}}},
        {ids::kTrayMenu,
         QStringLiteral("托盘图标菜单"),
         {{ids::kCmdShowWindow, QStringLiteral("显示主界面")},
          {0, {}},
          {ids::kCmdTrayIdle, QStringLiteral("挂机设置")},
          {ids::kCmdTrayFarm, QStringLiteral("花猪设置")},
          {ids::kCmdTrayTask, QStringLiteral("任务设置")},
          {ids::kCmdTrayProxy, QStringLiteral("代理设置")},
          {0, {}},
          {ids::kLoginAll, QStringLiteral("全部登陆")},
          {ids::kLogoutAll, QStringLiteral("全部退出")},
          {0, {}},
          {ids::kCmdExit, QStringLiteral("退出Tavrel")}}},
        {ids::kProxyMenu,
         QStringLiteral("代理管理"),
         {{ids::kCmdAddProxy, QStringLiteral("增加代理")},
          {ids::kCmdEditProxy, QStringLiteral("编辑代理")},
          {ids::kCmdDeleteProxy, QStringLiteral("删除代理")},
          {ids::kCmdClearList, QStringLiteral("清空列表")}}},
        {ids::kNodeMenu,
         QStringLiteral("节点管理"),
         {{ids::kCmdAddNode, QStringLiteral("增加节点")},
          {ids::kCmdEditNode, QStringLiteral("编辑节点")},
          {ids::kCmdDeleteNode, QStringLiteral("删除节点")},
          {ids::kCmdClearNodes, QStringLiteral("清空列表")}}},
    };
    return table;
}

}  // namespace

// The pointer leads into the static table, so it stays valid until the program ends and must not
// be deleted.
const MenuResource* findMenu(int menuId) {
    for (const MenuResource& menu : menuTable()) {
        if (menu.id == menuId) return &menu;
    }
    return nullptr;
}

// 0 means the control has no menu; CMyListCtrl then ignores the event so that it reaches the
// parent.
int contextMenuFor(int controlId) {
    switch (controlId) {
    case ids::kAccountList: return ids::kAccountMenu;
    case ids::kProxyList: return ids::kProxyMenu;
    case ids::kNodeList: return ids::kNodeMenu;
    default: return 0;
    }
}

QMenu* buildMenu(int menuId, CommandTarget& target, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QString::number(menuId));
    const MenuResource* resource = findMenu(menuId);
    // An unknown id gives an empty, untitled menu rather than nullptr, so callers need no null
    // check.
    if (!resource) return menu;
    menu->setTitle(resource->popup);
    for (const MenuEntry& entry : resource->entries) {
        if (entry.command == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.text);
        action->setObjectName(QString::number(entry.command));
        // The id is read back from here by updateMenuEnabling() and by the code that handles the
        // chosen action.
        action->setData(entry.command);
    }
    // target is captured by reference and must outlive the menu. With the menu itself as context,
    // the connection ends when the menu is destroyed.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, &target] { updateMenuEnabling(*menu, target); });
    updateMenuEnabling(*menu, target);
    return menu;
}

// Separators are skipped because they carry no command to ask about.
void updateMenuEnabling(QMenu& menu, const CommandTarget& target) {
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator()) action->setEnabled(target.commandEnabled(action->data().toInt()));
    }
}

}  // namespace tavrel
