// The transcript: one JSON object per line for every operation the module
// makes on the client, built only while recording.
//
//   {"frame":2,"interface":"SteamFriends005","op":"friendCount","args":[4],"result":3}
//
// Identifiers are decimal strings of the 64-bit value, texts JSON strings
// (bytes that are not UTF-8 become U+FFFD; an absent text is null), integers
// and enumerated values numbers, bools true/false, interfaces true/false for
// present/absent. Some operations add fields after "result" (see Line::field).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <quillfen/steam.h>

namespace steamsim {

class Transcript {
public:
    // The one test every operation makes before it builds anything.
    bool recording() const { return recording_; }

    void setEnabled(bool enabled);
    void setSink(std::FILE* sink);
    // The errno of the first write to the sink that failed since it was
    // set; 0 for none.
    int sinkError() const { return sinkError_; }
    void setPaused(bool paused);
    void add(std::string line);
    // A new world: its lines start here.
    void clear() {
        first_ += lines_.size();
        worldStart_ = first_;
        lines_.clear();
    }
    const std::vector<std::string>& lines() const { return lines_; }
    // The number of lines_[0], and of the current world's first line,
    // counting every line kept since the process began.
    uint64_t first() const { return first_; }
    uint64_t worldStart() const { return worldStart_; }

    // Kept in memory: once kKeptLines * 2 are, the oldest kKeptLines go, so
    // at least the last kKeptLines are always there.
    static constexpr size_t kKeptLines = 100000;

private:
    bool enabled_ = false;
    bool paused_ = false;
    std::FILE* sink_ = nullptr;
    int sinkError_ = 0;
    bool recording_ = false;
    std::vector<std::string> lines_;
    uint64_t first_ = 0;
    uint64_t worldStart_ = 0;
};

// One line under construction. Used only inside `if (recording())`.
class Line {
public:
    Line(const char* interfaceName, const char* op);

    Line& arg(int64_t value);
    Line& arg(quillfen::CSteamID id);
    Line& arg(const char* text);
    Line& arg(const char* text, size_t length);

    Line& resultInt(int64_t value);
    Line& resultBool(bool value);
    Line& resultId(quillfen::CSteamID id);
    Line& resultText(const char* text);
    Line& resultInterface(const void* present) { return resultBool(present != nullptr); }

    // An extra field after "result".
    Line& field(const char* name, int64_t value);
    Line& field(const char* name, const std::string& text);
    Line& fieldId(const char* name, uint64_t value);

    void emit();

private:
    void separate();

    std::string head_;
    std::string args_;
    std::string tail_;
};

Transcript& recorder();
int currentFrame();

}  // namespace steamsim
