-- luacheck's definition of what quillfen-host, the reference host, adds for
-- a script: the `hook` library with its five functions and `FrameNumber`.
-- A game has its own `hook` (and its own clock instead of FrameNumber): use
-- the game's definition there instead of this one.
--
--   stds.quillfen_host = require "luacheck.quillfen_host"
--   std = "luajit+quillfen+quillfen_host"
--
-- See docs/luacheck.md. A test checks this list against the host's globals.
return {
  read_globals = {
    hook = {
      fields = {
        Add = {},
        Remove = {},
        Call = {},
        Run = {},
        GetTable = {},
      },
    },
    FrameNumber = {},
  },
}
