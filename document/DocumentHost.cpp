/*
 * Keeps the process-wide host pointer in one atomic and hands out a shared do-nothing host while
 * it is null, so callers get a reference without a null check.
 */
#include "document/DocumentHost.h"

#include <atomic>

namespace {

IDocumentHost& NullHost() {
    static IDocumentHost host;
    return host;
}

std::atomic<IDocumentHost*> g_host{nullptr};

}  // namespace

IDocumentHost& GetDocumentHost() {
    IDocumentHost* host = g_host.load(std::memory_order_acquire);
    return host ? *host : NullHost();
}

void SetDocumentHost(IDocumentHost* host) {
    g_host.store(host, std::memory_order_release);
}

void RefreshMainFramePanes() {
    IDocumentHost& host = GetDocumentHost();
    if (host.HasMainFrame()) host.RefreshMainFramePanes();
}
