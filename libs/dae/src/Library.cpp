#include "dae/Library.h"

#include <libxml/parser.h>

#include <mutex>

namespace dae {

namespace {
std::mutex g_mutex;
int g_references = 0;
}  // namespace

int Initialize() {
    std::lock_guard lock(g_mutex);
    if (g_references++ == 0) {
        // libxml2's global state is set up once; its global cleanup belongs to program exit,
        // since other parts of the program keep using the parser.
        xmlInitParser();
    }
    return g_references;
}

int Release() {
    std::lock_guard lock(g_mutex);
    if (g_references > 0) {
        --g_references;
    }
    return g_references;
}

bool IsInitialized() {
    std::lock_guard lock(g_mutex);
    return g_references > 0;
}

}  // namespace dae
