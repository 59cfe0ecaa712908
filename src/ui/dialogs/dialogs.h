#pragma once
// Entry points of the settings dialogs for the main window and the tray menu. Each runs its
// dialog modally on copies of the settings and returns true when it changed the root.
#include "settings/records.h"
#include "ui/dialogs/proxy_dialog.h"

class QWidget;

namespace tavrel {

// 增加账号 (editIndex -1) or 编辑账号 (editIndex = the marked row). On true, *storedIndex (if
// given) is the row of the stored account: in edit mode that row only changes (状态 "离线",
// 账号 the name); in add mode the account was appended, so a row is added at the end. The
// window should mark and scroll to that row. The settings file is not written.
bool runAccountDialog(QWidget* parent, CTavrelData& root, int editIndex, int* storedIndex = nullptr);

// 挂机设置 (button 1014, tray 32812). On true the settings file was written; rebuild the whole
// account list (refreshAccountList).
bool runIdleSettingsDialog(QWidget* parent, CTavrelData& root);

// 花猪设置 (button 1015, tray 32814). On true the settings file was written.
bool runFarmSettingsDialog(QWidget* parent, CTavrelData& root);

// 任务设置 (button 1017, tray 32836). On true the settings file was written and the accounts'
// task ids and summaries were updated (their tooltips change; the rows do not). Even when it
// returns false, root.nextTaskId may have advanced: ids taken by added tasks are never reused.
bool runTaskSettingsDialog(QWidget* parent, CTavrelData& root);

// 代理设置 (tray 32826). tester runs the 测试 exchange (proxyTest of the network layer); it is
// called on a helper thread. On true the settings file was written.
bool runProxySettingsDialog(QWidget* parent, CTavrelData& root, ProxyTester tester);

}  // namespace tavrel
