-- A .luacheckrc for an addon that uses quillfen: save this file in your
-- addon's folder as .luacheckrc and run `luacheck .` there. require finds
-- the two definitions where make install puts them (PREFIX/share/lua/5.1/
-- luacheck/, on Lua's path for /usr/local and /usr), or in a copy of
-- quillfen's luacheck/ folder beside this file. See docs/luacheck.md.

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
