// The events a Lua state waits for: what the pump raises, and the queue of
// those another state's pump fetched for it.
#pragma once

#include <cstddef>
#include <memory>

#include <quillfen/steam.h>

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

// An event the pump raises: fetched once from the client, raised in every
// state that opened the module.
struct PendingEvent {
    const char* name = nullptr;  // the hook event
    bool isOverlay = false;      // the value: `active` for the overlay event,
    bool active = false;         // else a CSteamID of `id`
    CSteamID id;
};

// Events fetched by another state's pump and not yet raised in this one, in
// the order the client queued them. At most kCapacity wait: a state that
// does not pump loses the oldest.
class EventQueue {
public:
    static constexpr size_t kCapacity = 1024;
    enum class Push { Kept, OldestDropped, NoMemory };
    bool empty() const { return count_ == 0; }
    // Never throws: without the memory for its places the event is lost.
    Push push(const PendingEvent& event) noexcept;
    PendingEvent pop();

private:
    std::unique_ptr<PendingEvent[]> events_;  // made at the first push
    size_t first_ = 0;
    size_t count_ = 0;
};

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
