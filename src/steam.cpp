// The connection to the Steam client, made once at start-up.
#include <iterator>


#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "glibc_versions.h"
#endif

#include "connection.h"
#include "function_rows.h"
#include "messages.h"
#include "records.h"

namespace quillfen {
namespace {

// The client library's exports, from the library that is already in the
// process; the module never loads it itself.
struct ClientExports {
    CreateInterfaceFunction createInterface = nullptr;
    GetCallbackFunction getCallback = nullptr;
    FreeLastCallbackFunction freeLastCallback = nullptr;
};

#if defined(_WIN32)
// The DLL of that name in the process: CreateInterface by name, the
// callback exports by import.
ClientExports findClient() {
    ClientExports found;
    HMODULE library = GetModuleHandleA(QUILLFEN_CLIENT_LIBRARY);
    if (library == nullptr) return found;
    found.createInterface =
        reinterpret_cast<CreateInterfaceFunction>(reinterpret_cast<void*>(GetProcAddress(library, "CreateInterface")));
    found.getCallback = &Steam_BGetCallback;
    found.freeLastCallback = &Steam_FreeLastCallback;
    return found;
}
#else
// The path of the first loaded object whose file name is the client's
// (games open it by a full path of their own), or "" when none is.
struct ClientSearch {
    char path[4096] = "";
};

int matchClient(dl_phdr_info* object, size_t, void* data) {
    const char* path = object->dlpi_name;
    if (path == nullptr || *path == '\0') return 0;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (std::strcmp(name, QUILLFEN_CLIENT_LIBRARY) != 0) return 0;
    auto* search = static_cast<ClientSearch*>(data);
    if (std::strlen(path) >= sizeof search->path) return 0;
    std::strcpy(search->path, path);
    return 1;
}

// The library stays open by the module as long as the process runs, so the
// exports it answers stay valid whatever the game does with its own handle.
ClientExports findClient() {
    ClientExports found;
    ClientSearch search;
    if (dl_iterate_phdr(matchClient, &search) == 0) return found;
    void* library = dlopen(search.path, RTLD_NOLOAD | RTLD_NOW);
    if (library == nullptr) return found;
    found.createInterface = reinterpret_cast<CreateInterfaceFunction>(dlsym(library, "CreateInterface"));
    found.getCallback = reinterpret_cast<GetCallbackFunction>(dlsym(library, "Steam_BGetCallback"));
    found.freeLastCallback = reinterpret_cast<FreeLastCallbackFunction>(dlsym(library, "Steam_FreeLastCallback"));
    if (found.getCallback == nullptr || found.freeLastCallback == nullptr) {
        dlclose(library);
        return ClientExports{};
    }
    return found;
}
#endif

// Whether the client handed out the interface a function needs.
bool handedOut(Needs needs) {
    const ClientSession& s = steamConnection.session;
    switch (needs) {
    case Needs::nothing: return true;
    case Needs::user: return s.user012 != nullptr;
    case Needs::friends002: return s.friends002 != nullptr;
    case Needs::friends005: return s.friends005 != nullptr;
    case Needs::eitherFriends: return s.friends002 != nullptr || s.friends005 != nullptr;
    }
    return true;
}

// A console line made without allocating: start-up must not throw. Longer
// than the buffer it would be cut, which the rows keep well clear of.
class ConsoleLine {
public:
    void add(const char* text) {
        while (*text != '\0' && length_ + 1 < sizeof text_) text_[length_++] = *text++;
        text_[length_] = '\0';
    }
    // `items`, "a, b and c" (or "a, b or c").
    template <size_t N>
    void addList(const char* const (&items)[N], size_t count, const char* last) {
        for (size_t i = 0; i < count; ++i) {
            if (i != 0) add(i + 1 == count ? last : ", ");
            add(items[i]);
        }
    }
    const char* text() const { return text_; }

private:
    char text_[2048] = "";
    size_t length_ = 0;
};

// The functions whose interface is missing, of the queries or of the
// actions: the quillfen table's first, then the methods, each in the order
// of its rows.
struct Unserved {
    const char* names[64];
    size_t count = 0;
};
Unserved unserved(bool actions) {
    Unserved found;
    for (bool inTable : {true, false})
        for (const FunctionRows* rows : everyFunctionTable)
            for (const FunctionRow& row : *rows)
                if ((row.place == Place::quillfenTable) == inTable && (row.gives == Gives::nothing) == actions &&
                    !handedOut(row.needs) && found.count < std::size(found.names))
                    found.names[found.count++] = row.name;
    return found;
}

// A client that handed out some interfaces and not others (client emulators
// serve SteamFriends005 and no SteamFriends002) is said so in one line: what
// is missing and what then answers nothing or does nothing. Without a pipe
// or a user the lines above have said already that the client cannot serve.
bool missingInterfacesLine(ConsoleLine& line) {
    const ClientSession& s = steamConnection.session;
    if (s.pipe == 0 || s.user == 0) return false;
    const char* missing[3];
    size_t count = 0;
    if (s.user012 == nullptr) missing[count++] = QUILLFEN_STEAMUSER012;
    if (s.friends002 == nullptr) missing[count++] = QUILLFEN_STEAMFRIENDS002;
    if (s.friends005 == nullptr) missing[count++] = QUILLFEN_STEAMFRIENDS005;
    if (count == 0) return false;
    const Unserved queries = unserved(false), actions = unserved(true);
    line.add(messages::kMissingInterfaces);
    line.addList(missing, count, " or ");
    line.add(": ");
    if (queries.count != 0) {
        line.addList(queries.names, queries.count, " and ");
        line.add(queries.count == 1 ? messages::kGivesEmptyAnswer : messages::kGiveEmptyAnswers);
        if (actions.count != 0) line.add("; ");
    }
    if (actions.count != 0) {
        line.addList(actions.names, actions.count, " and ");
        line.add(actions.count == 1 ? messages::kDoesNothing : messages::kDoNothing);
    }
    line.add("\n");
    return true;
}

// The connection's problems, said once it is made.
struct ConnectionLines {
    const char* lines[4];
    size_t count = 0;
    void add(const char* line) { lines[count++] = line; }
};

}  // namespace

void connectSteam(LuaHost& host) {
    SteamConnection& s = steamConnection;
    s.connected = true;
    const ClientExports client = findClient();
    s.getCallback = client.getCallback;
    s.freeLastCallback = client.freeLastCallback;
    // A connection made afresh: nothing of an earlier one stays.
    s.session = openClientSession(client.createInterface);
    const ClientSession& session = s.session;
    if (session.client == nullptr) {
        host.printMessage(messages::kNoSteamClient);
        return;
    }
    ConnectionLines said;
    if (session.pipe == 0) said.add(messages::kNoPipe);
    if (session.user == 0) said.add(messages::kNoUser);
    if (session.user012 != nullptr && !session.loggedOn) said.add(messages::kOffline);
    ConsoleLine missing;
    const bool sayMissing = missingInterfacesLine(missing);
    for (size_t i = 0; i < said.count; ++i) host.printMessage(said.lines[i]);
    if (sayMissing) host.printMessage(missing.text());
}

// The session given back (the user, then the pipe).
void disconnectSteam() {
    steamConnection.connected = false;
    closeClientSession(steamConnection.session);
}

}  // namespace quillfen
