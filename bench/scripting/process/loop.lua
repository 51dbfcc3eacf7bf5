local x = 0
for i = 1, 5000000 do
  x = (x + i * 3) % 7919
end
print(x)
