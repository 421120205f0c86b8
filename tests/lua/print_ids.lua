-- For quillfenlib_test: one line per account a name-change event is raised
-- for, in the order they arrive:
--   steamID64 <tab> steam2 <tab> steam3 <tab> universe type instance account
-- with "nil" where the library answers nil.
local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "./"
package.path = here .. "../../lua/?.lua;" .. package.path
local Q = require("quillfenlib")

hook.Add("QuillfenFriendNameChanged", "print_ids.lua", function(id)
  print(table.concat({
    Q.steamID64(id), tostring((Q.steam2(id))), tostring((Q.steam3(id))),
    table.concat({ Q.steamIDParts(id) }, " "),
  }, "\t"))
end)
