#include "timepage/time_page.h"

namespace netclock {
namespace {

// GBK bytes of the characters the page uses.
constexpr char kYear[] = "\xC4\xEA";   // 年
constexpr char kMonth[] = "\xD4\xC2";  // 月
constexpr char kDay[] = "\xC8\xD5";    // 日

// 服务器时间
constexpr char kHeading[] = "\xB7\xFE\xCE\xF1\xC6\xF7\xCA\xB1\xBC\xE4";

// 以上是本服务器的当地日期和时间，刷新本页即可更新。
constexpr char kNote[] =
    "\xD2\xD4\xC9\xCF\xCA\xC7\xB1\xBE\xB7\xFE\xCE\xF1\xC6\xF7\xB5\xC4\xB5\xB1"
    "\xB5\xD8\xC8\xD5\xC6\xDA\xBA\xCD\xCA\xB1\xBC\xE4\xA3\xAC\xCB\xA2\xD0\xC2"
    "\xB1\xBE\xD2\xB3\xBC\xB4\xBF\xC9\xB8\xFC\xD0\xC2\xA1\xA3";

}  // namespace

std::string twoDigits(int value)
{
    std::string digits = std::to_string(value);
    return digits.size() < 2 ? "0" + digits : digits;
}

std::string timeLine(const std::tm& local)
{
    // Widened before adding: a tm_year near INT_MAX must not overflow.
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    const long long month = static_cast<long long>(local.tm_mon) + 1;

    std::string line = "<p>";
    line += std::to_string(year) + kYear;
    line += std::to_string(month) + kMonth;
    line += std::to_string(local.tm_mday) + kDay;
    line += "<br />";
    line += std::to_string(local.tm_hour) + ":" + twoDigits(local.tm_min) + ":" + twoDigits(local.tm_sec);
    line += "<br /></p>";
    return line;
}

std::string timePage(const std::tm& local)
{
    // Everything above the time line is kept free of "年": the reader takes
    // the first line that holds it, whatever that line is.
    std::string page;
    page += "<!DOCTYPE html>\r\n";
    page += "<html lang=\"zh-CN\">\r\n";
    page += "<head>\r\n";
    page += "<meta charset=\"GBK\">\r\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n";
    page += std::string("<title>") + kHeading + "</title>\r\n";
    page += "<style>body{font-family:sans-serif;margin:2em}h1{font-size:1.5em}</style>\r\n";
    page += "</head>\r\n";
    page += "<body>\r\n";
    page += std::string("<h1>") + kHeading + "</h1>\r\n";
    page += timeLine(local) + "\r\n";
    page += std::string("<div>") + kNote + "</div>\r\n";
    page += "</body>\r\n";
    page += "</html>\r\n";
    return page;
}

}  // namespace netclock
