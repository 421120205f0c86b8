-- luacheck's definition of what the quillfen module gives a script: the
-- global table `quillfen` and its eleven functions, nothing else (so a
-- misspelt `quillfen.FreindCount` is reported as an undefined field). The
-- methods of CSteamID, CGameInfo and CAppInfo are not here: luacheck cannot
-- tell what a value is, and never checks a method call on one.
--
-- Use it from your addon's .luacheckrc (luacheck/example.luacheckrc is a
-- ready one):
--
--   stds.quillfen = require "luacheck.quillfen"
--   std = "luajit+quillfen"
--
-- See docs/luacheck.md. A test checks this list against the module's table.
return {
  read_globals = {
    quillfen = {
      fields = {
        LocalCSteamID = {},
        FriendCount = {},
        FriendByIndex = {},
        GroupCount = {},
        GroupByIndex = {},
        ActivateGameOverlay = {},
        AddFriendByName = {},
        SetName = {},
        GetName = {},
        SetStatus = {},
        GetStatus = {},
      },
    },
  },
}
