// What stays resident when libcurl is loaded for a request and unloaded
// again: loads libcurl with dlopen, makes one GET (argv[1]), cleans up,
// closes it, and prints the resident memory and the libraries still mapped.
// The figure behind making each request in a process of its own instead.
#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

// Reads the resident set size in KiB from /proc/self/status, or gives -1 when no VmRSS line is
// found.
long rssKib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // rfind with position 0 only matches at the start, so this is a prefix test; stol skips
        // the spaces after "VmRSS:" and stops at " kB", so "VmRSS:    5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

std::set<std::string> mappedLibraries()
{
    std::set<std::string> libraries;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // A mapping counts as a library when its path has ".so" somewhere after the first slash;
        // only the name after the last slash is kept, so "/lib/libz.so.1" gives "libz.so.1", and
        // the set folds the several mappings of one file into one entry.
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            libraries.insert(line.substr(line.rfind('/') + 1));
    }
    return libraries;
}

// Claims every byte as handled so the transfer goes on; the body itself is dropped.
std::size_t discard(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: curl_unload_residue URL\n");
        return 2;
    }
    const std::set<std::string> before = mappedLibraries();
    const long rssBefore = rssKib();
    // Three load and unload cycles show whether the RSS after unloading keeps climbing from round
    // to round or settles.
    for (int round = 1; round <= 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        // RTLD_NOW resolves every symbol at load time, so that cost falls inside loadMs.
        void* curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (curl == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        using Init = int (*)(long);
        using Cleanup = void (*)();
        using EasyInit = void* (*)();
        using EasyOption = int (*)(void*, int, ...);
        using EasyPerform = int (*)(void*);
        using EasyCleanup = void (*)(void*);
        const auto init = reinterpret_cast<Init>(dlsym(curl, "curl_global_init"));
        const auto cleanup = reinterpret_cast<Cleanup>(dlsym(curl, "curl_global_cleanup"));
        const auto easyInit = reinterpret_cast<EasyInit>(dlsym(curl, "curl_easy_init"));
        const auto easyOption = reinterpret_cast<EasyOption>(dlsym(curl, "curl_easy_setopt"));
        const auto easyPerform = reinterpret_cast<EasyPerform>(dlsym(curl, "curl_easy_perform"));
        const auto easyCleanup = reinterpret_cast<EasyCleanup>(dlsym(curl, "curl_easy_cleanup"));
        init(3);  // CURL_GLOBAL_DEFAULT
        void* easy = easyInit();
        easyOption(easy, 10002, argv[1]);                                   // CURLOPT_URL
        easyOption(easy, 20011, reinterpret_cast<void*>(&discard));         // CURLOPT_WRITEFUNCTION
        const int performed = easyPerform(easy);
        // Taken after the GET, while the library and its state are still loaded.
        const long rssLoaded = rssKib();
        const double loadMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        easyCleanup(easy);
        cleanup();
        dlclose(curl);
        // Hands free heap memory back to the system, so the figure after unloading counts what
        // stays in use rather than what malloc keeps cached.
        malloc_trim(0);
        std::printf("round %d: GET %s; RSS %ld KiB before loading, %ld KiB loaded (load and GET %.1f ms), "
                    "%ld KiB after unloading\n",
                    round, performed == 0 ? "ok" : "failed", rssBefore, rssLoaded, loadMs, rssKib());
    }
    std::printf("still mapped after unloading:");
    // Lists only names that were not mapped before the first round.
    for (const std::string& library : mappedLibraries()) {
        if (!before.count(library))
            std::printf(" %s", library.c_str());
    }
    std::printf("\n");
    return 0;
}
