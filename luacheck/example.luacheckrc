-- A .luacheckrc for an addon that uses quillfen: copy quillfen's luacheck/
-- folder into your addon (luacheck/quillfen.lua and luacheck/quillfen_host.lua
-- beside your .luacheckrc), save this file there as .luacheckrc and run
-- `luacheck .` in that folder. See docs/luacheck.md.

-- The module: the global `quillfen` and its functions.
stds.quillfen = require "luacheck.quillfen"
-- quillfen-host, the reference host: `hook` and `FrameNumber`. In a game,
-- name the game's own definition of its globals instead.
stds.quillfen_host = require "luacheck.quillfen_host"

-- The game's Lua (luajit, or lua51 for PUC Lua 5.1), then the two above.
std = "luajit+quillfen+quillfen_host"

-- busted tests, tests/*_test.lua, have busted's globals too (describe,
-- it, assert, ...): see docs/testing.md.
files["**/tests/**/*_test.lua"] = { std = "+busted" }
