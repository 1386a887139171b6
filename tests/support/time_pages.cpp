/*
 * Builds time pages for tests to parse. timeLine() renders a civil date and time as the page's
 * time paragraph, and shortTimePage() wraps it in a minimal page declaring charset gb2312.
 * realisticTimePage() buries the time line among styles, scripts, links and repeated articles
 * until the page is about a requested size.
 */
#include "support/time_pages.h"

#include "support/gbk.h"

#include <cstdio>

namespace netclock::test {

std::string timeLine(const CivilDateTime& time)
{
    char clock[16];
    // The hour is not zero-padded but minutes and seconds are, as in 9:05:07; the date parts have
    // no leading zeros either.
    std::snprintf(clock, sizeof clock, "%d:%02d:%02d", time.hour, time.minute, time.second);
    return gbk("<p>" + std::to_string(time.year) + "年" + std::to_string(time.month) + "月" +
               std::to_string(time.day) + "日<br />" + clock + "<br /></p>");
}

std::string shortTimePage(const CivilDateTime& time)
{
    return gbk("<html>\r\n<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
               "<title>Time</title></head>\r\n<body>\r\n<h3>标准时间</h3>\r\n") +
           timeLine(time) + "\r\n</body>\r\n</html>\r\n";
}

std::string realisticTimePage(const CivilDateTime& time, std::size_t bytes)
{
    std::string page = gbk("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">\r\n"
                           "<html>\r\n<head>\r\n"
                           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />\r\n"
                           "<title>北京时间 标准时间</title>\r\n"
                           "<style type=\"text/css\">\r\n");
    // Fixed counts of style rules, script functions and menu links put the time line far into the
    // page.
    for (int i = 0; i < 120; ++i)
        page += ".nav" + std::to_string(i) + " a { color: #" + std::to_string(100000 + i * 37) +
                "; padding: 2px 6px; font-size: 12px; }\r\n";
    page += "</style>\r\n<script type=\"text/javascript\">\r\n";
    for (int i = 0; i < 80; ++i)
        page += "function tick" + std::to_string(i) + "(t) { var d = new Date(t + " + std::to_string(i * 1000) +
                "); document.getElementById('c" + std::to_string(i) + "').innerHTML = d.toLocaleString(); }\r\n";
    page += "</script>\r\n</head>\r\n<body>\r\n<div class=\"menu\">\r\n";
    for (int i = 0; i < 60; ++i)
        page += gbk("<a class=\"nav" + std::to_string(i) + "\" href=\"/channel/" + std::to_string(i) +
                    "/\">频道" + std::to_string(i) + "</a>\r\n");
    page += "</div>\r\n" + timeLine(time) + "\r\n";
    const std::string article = gbk("<li><a href=\"/news/item.htm\">2011年12月31日 天文台公布新一年的日出日落时刻表"
                                    "，闰秒安排不变</a> <span>阅读 1024</span></li>\r\n");
    // Articles are added until the page is no more than 40 bytes short of `bytes`; a head already
    // at that size gets none. The footer comes after, so the result is near `bytes` but not
    // exactly that size.
    while (page.size() + 40 < bytes)
        page += article;
    page += gbk("<div class=\"footer\">版权所有 &copy; 授时中心</div>\r\n</body>\r\n</html>\r\n");
    return page;
}

}  // namespace netclock::test
