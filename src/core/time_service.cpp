#include "core/time_service.h"

namespace netclock {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

std::string_view afterScheme(std::string_view service)
{
    if (service.substr(0, kHttps.size()) == kHttps)
        return service.substr(kHttps.size());
    if (service.substr(0, kHttp.size()) == kHttp)
        return service.substr(kHttp.size());
    return service;
}

}  // namespace

bool isServiceUrl(std::string_view service)
{
    return service.substr(0, kHttp.size()) == kHttp || service.substr(0, kHttps.size()) == kHttps;
}

bool isHttpsService(std::string_view service)
{
    return service.substr(0, kHttps.size()) == kHttps;
}

std::string serviceRequestUrl(std::string_view service, int query)
{
    if (!isServiceUrl(service))
        return std::string(kHttp) + std::string(service) + "/?" + std::to_string(query);
    const std::string_view rest = afterScheme(service);
    // The first '/' or '?' after the scheme ends the authority; the query number is not used for
    // the URL form.
    const std::size_t pathStart = rest.find_first_of("/?");
    if (pathStart == std::string_view::npos)
        return std::string(service) + "/";
    if (rest[pathStart] == '?')
        return std::string(service.substr(0, service.size() - rest.size() + pathStart)) + "/" +
               std::string(rest.substr(pathStart));
    return std::string(service);
}

std::string serviceAuthority(std::string_view service)
{
    const std::string_view rest = afterScheme(service);
    // With neither '/' nor '?' the find gives npos, and substr then keeps the whole rest.
    return std::string(rest.substr(0, rest.find_first_of("/?")));
}

}  // namespace netclock
