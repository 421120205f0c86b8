-- The luacheck definitions (luacheck/quillfen.lua, luacheck/quillfen_host.lua)
-- name exactly what the module and quillfen-host give a script: the fields of
-- `quillfen` and of `hook`, and the host's other globals.
local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "./"
local check = dofile(here .. "check.lua")

local module = dofile(here .. "../../luacheck/quillfen.lua")
local host = dofile(here .. "../../luacheck/quillfen_host.lua")

-- Every global either definition declares, with its definition.
local declared = {}
for _, std in ipairs({ module, host }) do
  check.list(check.keys(std), { "read_globals" }, "what a definition sets")
  for name, definition in pairs(std.read_globals) do
    check.eq(declared[name], nil, "a global declared twice: " .. name)
    declared[name] = definition
  end
end

-- Lua's own globals, under PUC Lua 5.1 and LuaJIT (bit and jit).
local lua = {}
for name in ([[_G _VERSION arg assert collectgarbage coroutine debug dofile error gcinfo getfenv
  getmetatable io ipairs load loadfile loadstring math module newproxy next os package pairs pcall
  print rawequal rawget rawset require select setfenv setmetatable string table tonumber tostring
  type unpack xpcall bit jit]]):gmatch("%S+") do
  lua[name] = true
end

local added = {}
for name in pairs(_G) do
  if not lua[name] then added[#added + 1] = name end
end
table.sort(added)
check.list(check.keys(declared), added, "the globals declared and those the host adds to Lua's")

-- A table global: its fields are the table's functions, all of them.
for _, name in ipairs({ "quillfen", "hook" }) do
  local fields = declared[name].fields
  check.eq(type(fields), "table", name .. " is declared with its fields")
  for field, value in pairs(_G[name]) do
    check.eq(type(value), "function", name .. "." .. field)
  end
  check.list(check.keys(fields), check.keys(_G[name]), "the fields declared for " .. name .. " and its table")
end
check.eq(type(FrameNumber), "function", "FrameNumber")
check.eq(next(declared.FrameNumber), nil, "FrameNumber is declared without fields")

print("luacheck definitions: ok")
