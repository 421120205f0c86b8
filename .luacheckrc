-- luacheck over the project's Lua: the examples, the companion library, the
-- luacheck definitions themselves and the Lua tests (tests/lua runs it).
-- Scripts run under PUC Lua 5.1 and LuaJIT alike, so the standard library is
-- 5.1's: a LuaJIT-only global (bit, jit) is reported.
stds.quillfen = require "luacheck.quillfen"
stds.quillfen_host = require "luacheck.quillfen_host"
std = "lua51+quillfen+quillfen_host"
-- busted tests (the party example's) have busted's globals too.
files["**/tests/**/*_test.lua"] = { std = "+busted" }
