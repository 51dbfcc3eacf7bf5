-- Raise and catch: a nested function raises, the function above catches it and raises half
-- of them again, through a finally block, to the level above (pcall and error).
local caught, reraised, cleaned, passed = 0, 0, 0, 0
local ConvertError = { name = "EConvertError" }

local function check(i)
  if i % 8 == 0 then
    passed = passed + 1
  else
    error({ class = ConvertError, message = "bad value" })
  end
end

local function middle(i)
  local ok, e = pcall(check, i)
  if not ok then
    if e.class ~= ConvertError then error(e, 0) end
    caught = caught + 1
    if i % 2 == 1 then error(e, 0) end
  end
end

-- try middle(i) finally cleaned = cleaned + 1 end
local function guarded(i)
  local ok, e = pcall(middle, i)
  cleaned = cleaned + 1
  if not ok then error(e, 0) end
end

local function outer(i)
  local ok = pcall(guarded, i)
  if not ok then reraised = reraised + 1 end
end

for i = 1, 600000 do outer(i) end
print(caught .. " " .. reraised .. " " .. cleaned .. " " .. passed)
