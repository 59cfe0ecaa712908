#pragma once
// Numeric ids of the main window's controls and timers that the engine drives.

namespace tavrel::ids {

inline constexpr int kLoginAll = 1005;  // 全部登陆
inline constexpr int kLogoutAll = 1006;  // 全部退出
inline constexpr int kIdleSettings = 1014;  // 挂机设置
inline constexpr int kFarmSettings = 1015;  // 花猪设置
inline constexpr int kProxySettings = 1016;  // 代理设置
inline constexpr int kTaskSettings = 1017;  // 任务设置

inline constexpr int kCoinTimer = 100000001;  // coin claim, 3,605,000 ms
inline constexpr int kSalaryTimer = 100000002;  // salary claim
inline constexpr int kPassTimer = 100000003;  // login pass, 300,000 ms

// Columns of the account list.
inline constexpr int kColumnState = 1;  // 状态
inline constexpr int kColumnName = 2;  // 账号
inline constexpr int kColumnTime = 3;  // 操作时间
inline constexpr int kColumnLog = 4;  // 操作日志

}  // namespace tavrel::ids
