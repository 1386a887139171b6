#pragma once

namespace netclock::form {

// The names of the main window's controls on its form, a type word and an
// ordinal. Each control carries its name as its object name: tests and
// assistive tools find the controls by them. UTF-8, as Qt's object names.
inline constexpr char kPageList[] = "组合框1";        // the page list
inline constexpr char kGetButton[] = "按钮2";         // 获取网络时间
inline constexpr char kNetworkLabel[] = "标签1";      // 网络时间
inline constexpr char kLocalLabel[] = "标签2";        // 本机时间
inline constexpr char kNetworkBox[] = "编辑框1";      // the network-time box
inline constexpr char kLocalBox[] = "编辑框2";        // the local-time box
inline constexpr char kCalibrateButton[] = "按钮1";   // 校对本机时间
inline constexpr char kPageView[] = "超文本浏览框1";  // the page view
inline constexpr char kTimer[] = "时钟1";             // the timer of background mode

}  // namespace netclock::form
