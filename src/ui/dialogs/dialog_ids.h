#pragma once
// Numeric ids of the settings dialogs and their controls, lists, menus and commands. Each control
// carries its id as object name ("1021"), so tests and screenshots can find it. The same number
// names different controls in different dialogs; a name shared by several dialogs is one control.
// Lives with the dialogs (the lower library); ui/ui_ids.h includes it for the window.

namespace tavrel::ids {

// Dialogs.
inline constexpr int kIdleSettingsDialog = 138;  // 挂机设置
inline constexpr int kAccountDialog = 140;  // 增加账号 / 编辑账号
inline constexpr int kFarmSettingsDialog = 142;  // 花猪设置
inline constexpr int kProxySettingsDialog = 144;  // 代理设置
inline constexpr int kProxyDialog = 146;  // 增加代理 / 编辑代理
inline constexpr int kTaskSettingsDialog = 147;  // 任务设置
inline constexpr int kNodeDialog = 149;  // 增加节点 / 编辑节点
inline constexpr int kLayoutDialog = 150;  // 自定义花园/猪场/药场布局

// Buttons shared by several dialogs.
inline constexpr int kSaveButton = 1004;  // 保存 (确定 in the proxy dialog)
inline constexpr int kCancelButton = 1019;  // 取消
inline constexpr int kOkButton = 1025;  // 确定, the default button of the account, layout and node dialogs

// Lists of the dialogs (the window's list control shares the context-menu rule).
inline constexpr int kProxyList = 1042;
inline constexpr int kTaskList = 1049;
inline constexpr int kNodeList = 1052;

// Context menus of the dialogs' lists.
inline constexpr int kProxyMenu = 145;  // 代理管理
inline constexpr int kNodeMenu = 148;  // 节点管理

// Commands of those menus.
inline constexpr int kCmdClearList = 32799;  // 清空列表 (account and proxy menus)
inline constexpr int kCmdAddProxy = 32821;
inline constexpr int kCmdEditProxy = 32822;
inline constexpr int kCmdDeleteProxy = 32823;
inline constexpr int kCmdAddNode = 32831;
inline constexpr int kCmdEditNode = 32832;
inline constexpr int kCmdDeleteNode = 32833;
inline constexpr int kCmdClearNodes = 32834;  // 清空列表 (node menu)

// Account dialog.
inline constexpr int kAccountName = 1021;  // 账号
inline constexpr int kAccountPassword = 1022;  // 密码
inline constexpr int kShowPassword = 1024;  // 显示密码
inline constexpr int kAccountRoom = 1018;  // 挂机房间
inline constexpr int kAccountTasks = 1029;  // 任务
// The hidden farm-layout controls: check boxes and their 设置 buttons.
inline constexpr int kCustomGarden = 1026;  // 自定义花园布局
inline constexpr int kCustomPigFarm = 1027;  // 自定义猪场布局
inline constexpr int kCustomHerbFarm = 1028;  // 自定义药场布局
inline constexpr int kGardenLayoutButton = 1020;
inline constexpr int kPigFarmLayoutButton = 1023;
inline constexpr int kHerbFarmLayoutButton = 1030;

// Layout dialog: 1076-1090 are the 5 x 3 block row by row, 1091-1100 alternate between
// columns 4 and 5.
inline constexpr int kLayoutBlockFirst = 1076;
inline constexpr int kLayoutSideFirst = 1091;
inline constexpr int kSetAllButton = 1101;  // 全部设置为
inline constexpr int kSetAllValue = 1102;

// Idle settings dialog.
inline constexpr int kLoginPage = 1007;  // 登陆页面
inline constexpr int kChatRoomPage = 1017;  // 聊天室页面
inline constexpr int kIcePage = 1021;  // 无限魔窑
inline constexpr int kMinePage = 1023;  // 钓鱼页面
inline constexpr int kWoodPage = 1025;  // 出海页面
inline constexpr int kIronPage = 1027;  // 挖宝页面
inline constexpr int kSelfRescue = 1009;  // 掉线自救
inline constexpr int kRevive = 1010;  // 用户复活
inline constexpr int kSalary = 1011;  // 领取工资
inline constexpr int kAfterLogin = 1012;  // 上线后执行
inline constexpr int kSelfRescuePage = 1013;  // its 页面
inline constexpr int kRevivePage = 1014;  // its 页面
inline constexpr int kSalaryPage = 1015;  // its 页面
inline constexpr int kAfterLoginCommand = 1016;  // its 命令
inline constexpr int kBrowserPath = 1020;  // 浏览器路径 (its browse button is "1020browse")

// Farm settings dialog.
inline constexpr int kGardenPage = 1047;  // 花园页面
inline constexpr int kPigFarmPage = 1026;  // 猪场页面
inline constexpr int kHerbFarmPage = 1028;  // 药场页面
inline constexpr int kHarvestAtOnce = 1064;  // 立即收获
inline constexpr int kHarvestTogether = 1072;  // 统一收获
inline constexpr int kHarvestNever = 1073;  // 不收获
inline constexpr int kPlotCount = 1027;  // 可种/养数量
inline constexpr int kCheckInterval = 1030;  // 检查间隔
inline constexpr int kRefreshSeeds = 1048;  // 刷种子
inline constexpr int kRefreshPiglets = 1049;  // 刷猪崽
inline constexpr int kRefreshHerbSeeds = 1050;  // 刷药种
inline constexpr int kExchangeTypes = 1032;  // 将以下类型成熟的花猪药兑换为种子/猪崽/药种
inline constexpr int kUseCards = 1043;  // 使用种花/养猪卡
inline constexpr int kFlowerCardName = 1038;  // 种花卡名称
inline constexpr int kFlowerCardCount = 1045;  // its 使用数量
inline constexpr int kPigCardName = 1035;  // 养猪卡名称
inline constexpr int kPigCardCount = 1044;  // its 使用数量
inline constexpr int kExchangeGoldCard = 1040;  // 兑换金卡购买种子卡/猪崽卡
inline constexpr int kExchangeAtMarket = 1059;  // 江湖市场
inline constexpr int kExchangeForCoins = 1060;  // 娱乐金币
inline constexpr int kCoinsPerGoldCard = 1041;  // 每 ... 个金币可兑换1金卡
inline constexpr int kExchangePage = 1061;  // 兑换页面
inline constexpr int kBuySeeds = 1042;  // 购买种子/猪崽
inline constexpr int kBuyDirectly = 1062;  // 直接购买
inline constexpr int kBuyByCard = 1063;  // 购买卡片兑换
inline constexpr int kSeedPriceLabel = 1065;  // 种子卡价格 / 种子价格
inline constexpr int kSeedPrice = 1057;
inline constexpr int kSeedCardNameLabel = 1067;  // 种子卡名称
inline constexpr int kSeedCardName = 1037;
inline constexpr int kSeedsPerCardLabel = 1069;  // 可兑种子数
inline constexpr int kSeedsPerCard = 1039;
inline constexpr int kPigletPriceLabel = 1066;  // 猪崽卡价格 / 猪崽价格
inline constexpr int kPigletPrice = 1033;
inline constexpr int kPigletCardNameLabel = 1068;  // 猪崽卡名称
inline constexpr int kPigletCardName = 1034;
inline constexpr int kPigletsPerCardLabel = 1070;  // 可兑猪崽数
inline constexpr int kPigletsPerCard = 1036;
inline constexpr int kCardShopPageLabel = 1071;  // 购卡页面
inline constexpr int kCardShopPage = 1058;
inline constexpr int kPawnEnabled = 1046;  // 典当物品 (check box)
inline constexpr int kPawnPage = 1054;  // 当铺页面
inline constexpr int kPawnItems = 1055;  // 典当物品 (list)
inline constexpr int kFarmCancelButton = 1056;  // 取消 of this dialog

// Task settings dialog (its lists, menu and commands are above).
inline constexpr int kTaskName = 1050;  // 任务名称
inline constexpr int kTaskInterval = 1051;  // 每轮执行间隔
inline constexpr int kAddOrModifyTask = 1053;  // 增加/修改任务
inline constexpr int kDeleteTask = 1054;  // 删除任务
inline constexpr int kClearTasks = 1055;  // 清空任务

// Node dialog.
inline constexpr int kNodeRefresh = 1058;  // 刷新
inline constexpr int kNodeSpeak = 1059;  // 发言
inline constexpr int kNodeContentLabel = 1060;  // 发言内容 / 页面URL
inline constexpr int kNodeIntervalLabel = 1061;  // 发言间隔 / 刷新间隔
inline constexpr int kNodeCountLabel = 1062;  // 发言次数 / 刷新次数
inline constexpr int kNodeTargetLabel = 1063;  // 发言对象
inline constexpr int kNodeContent = 1054;
inline constexpr int kNodeInterval = 1055;
inline constexpr int kNodeCount = 1056;
inline constexpr int kNodeTarget = 1057;
inline constexpr int kNodeBold = 1075;  // 粗体

// Proxy settings dialog (its list, menu and commands are above).
inline constexpr int kUseProxy = 1044;  // 使用代理
inline constexpr int kAccountsPerIp = 1043;  // 江湖允许的挂号数量
// The runner choices kept beside the settings file (TavrelChoices.txt), not in it.
inline constexpr int kWalksPerAddress = 1103;  // 按线路分开轮询
inline constexpr int kFailover = 1104;  // 线路中断时改用备用线路

// Proxy dialog.
inline constexpr int kProxyAddress = 1046;  // 代理IP端口
inline constexpr int kProxyTestButton = 1047;  // 测试
inline constexpr int kProxyStatus = 1048;  // the test's outcome

}  // namespace tavrel::ids
