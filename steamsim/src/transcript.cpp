#include "transcript.h"

#include <cerrno>

#include <nlohmann/json.hpp>

namespace steamsim {
namespace {

void appendText(std::string& out, const char* text, size_t length) {
    if (text == nullptr) {
        out += "null";
        return;
    }
    // Lua hands the module arbitrary bytes: what is not UTF-8 is replaced
    // rather than refused.
    out += nlohmann::json(std::string(text, length)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void Transcript::setEnabled(bool enabled) {
    enabled_ = enabled;
    recording_ = !paused_ && (enabled_ || sink_ != nullptr);
}

void Transcript::setSink(std::FILE* sink) {
    sink_ = sink;
    sinkError_ = 0;
    recording_ = !paused_ && (enabled_ || sink_ != nullptr);
}

void Transcript::setPaused(bool paused) {
    paused_ = paused;
    recording_ = !paused_ && (enabled_ || sink_ != nullptr);
}

void Transcript::add(std::string line) {
    if (sink_ != nullptr) {
        errno = 0;
        const bool written = std::fwrite(line.data(), 1, line.size(), sink_) == line.size() &&
                             std::fputc('\n', sink_) != EOF && std::fflush(sink_) == 0;
        if (!written && sinkError_ == 0) sinkError_ = errno != 0 ? errno : EIO;
    }
    if (!enabled_) return;
    if (lines_.size() >= 2 * kKeptLines) {
        lines_.erase(lines_.begin(), lines_.begin() + kKeptLines);
        first_ += kKeptLines;
    }
    lines_.push_back(std::move(line));
}

Line::Line(const char* interfaceName, const char* op) {
    head_ = "{\"frame\":" + std::to_string(currentFrame()) + ",\"interface\":\"" + interfaceName + "\",\"op\":\"" + op +
            "\",\"args\":[";
}

void Line::separate() {
    if (!args_.empty()) args_ += ',';
}

Line& Line::arg(int64_t value) {
    separate();
    args_ += std::to_string(value);
    return *this;
}

Line& Line::arg(quillfen::CSteamID id) {
    separate();
    args_ += '"' + std::to_string(id.value()) + '"';
    return *this;
}

Line& Line::arg(const char* text) { return arg(text, text != nullptr ? std::char_traits<char>::length(text) : 0); }

Line& Line::arg(const char* text, size_t length) {
    separate();
    appendText(args_, text, length);
    return *this;
}

Line& Line::resultInt(int64_t value) {
    tail_ += ",\"result\":" + std::to_string(value);
    return *this;
}

Line& Line::resultBool(bool value) {
    tail_ += value ? ",\"result\":true" : ",\"result\":false";
    return *this;
}

Line& Line::resultId(quillfen::CSteamID id) {
    tail_ += ",\"result\":\"" + std::to_string(id.value()) + '"';
    return *this;
}

Line& Line::resultText(const char* text) {
    tail_ += ",\"result\":";
    appendText(tail_, text, text != nullptr ? std::char_traits<char>::length(text) : 0);
    return *this;
}

Line& Line::field(const char* name, int64_t value) {
    tail_ += std::string(",\"") + name + "\":" + std::to_string(value);
    return *this;
}

Line& Line::field(const char* name, const std::string& text) {
    tail_ += std::string(",\"") + name + "\":";
    appendText(tail_, text.data(), text.size());
    return *this;
}

Line& Line::fieldId(const char* name, uint64_t value) {
    tail_ += std::string(",\"") + name + "\":\"" + std::to_string(value) + '"';
    return *this;
}

void Line::emit() { recorder().add(head_ + args_ + ']' + tail_ + '}'); }

}  // namespace steamsim
