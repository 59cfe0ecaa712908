#pragma once
// Numeric ids of the window's controls, menus, commands and resources. Widgets and actions carry
// their id as object name ("1005", "32801"), so tests and readers can find them. The settings
// dialogs' ids, with their lists, menus and commands, come from the dialogs' header.
#include "engine/control_ids.h"
#include "ui/dialogs/dialog_ids.h"

namespace tavrel::ids {

// Resources.
inline constexpr int kAboutDialog = 100;
inline constexpr int kAboutText = 101;  // "&关于 Sorvane江湖Tavrel..."
inline constexpr int kMainDialog = 102;
inline constexpr int kAppIcon = 128;

// The account list (the shared list control decides its context menu by the list id; the
// dialogs' lists are named in their header).
inline constexpr int kAccountList = 1003;

// Menus.
inline constexpr int kAccountMenu = 136;  // 账号管理
inline constexpr int kTrayMenu = 141;  // 托盘图标菜单

// Commands.
inline constexpr int kCmdAbout = 16;
inline constexpr int kCmdAddAccount = 32800;
inline constexpr int kCmdEditAccount = 32801;
inline constexpr int kCmdDeleteAccount = 32802;
inline constexpr int kCmdOpenInBrowser = 32816;
inline constexpr int kCmdShowWindow = 32809;
inline constexpr int kCmdTrayIdle = 32812;
inline constexpr int kCmdTrayFarm = 32814;
inline constexpr int kCmdTrayTask = 32836;
inline constexpr int kCmdTrayProxy = 32826;
inline constexpr int kCmdExit = 32808;
// Bulk import and export of the account list as CSV (account menu).
inline constexpr int kCmdImportAccounts = 32901;
inline constexpr int kCmdExportAccounts = 32902;

// Tray icon callback message (WM_USER + 1) and the tray icon's id.
inline constexpr int kTrayCallback = 1025;
inline constexpr int kTrayIconId = kAppIcon;

}  // namespace tavrel::ids
