// The built-in demo world: examples/demo.json, compiled in at build time so
// the file and the library can never disagree.
#include <string>

namespace steamsim {
namespace {

const unsigned char kDemoWorld[] = {
#include "demo_world.inc"
};

}  // namespace

const std::string& demoWorldText() {
    static const std::string text(reinterpret_cast<const char*>(kDemoWorld), sizeof kDemoWorld);
    return text;
}

}  // namespace steamsim
