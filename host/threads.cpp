// threads.cpp - hosts for application threads over modules loaded once.
//
// A module image keeps state shared by every thread that calls it (its service slots), as
// under the real host. Each application thread gets a host of its own made over the loaded
// modules, so ledgers, records and logs are never shared; the thread's current host tells
// the service entries which host answers (slots.cpp).
#include "host/host_impl.h"

namespace qnhost {

Host::Host(SharedModules shared) {
    Impl &root = shared.loader.impl_->loader != nullptr ? *shared.loader.impl_->loader : *shared.loader.impl_;
    impl_ = std::make_unique<Impl>(*this, root.options);
    Impl &me = *impl_;
    me.loader = &root;
    root.sharers.fetch_add(1);
    // What the modules registered, as the loader sees it; the records stay the modules' own.
    me.infos = root.infos;
    me.problems = root.problems;
    me.interfaces = root.interfaces;
    for (const auto &entry : root.classes) {
        auto copy = std::make_unique<ClassEntry>(*entry);
        me.classByName.emplace(std::string(copy->def->name), copy.get());
        me.classes.push_back(std::move(copy));
    }
}

CurrentHost::CurrentHost(Host &host) : previous_(ExchangeCurrentHost(host.impl_.get())) {}

CurrentHost::~CurrentHost() { ExchangeCurrentHost(previous_); }

}  // namespace qnhost
