-- The C modules of six Debian packages that script authors use, each
-- built for the device by scripts/device-module.sh: what each gives here is
-- compared with what the same script gives on the host.
local md5 = require "md5"
print("md5", md5.sumhexa("hello"))
local bit = require "bit"
print("bit", bit.tohex(bit.bxor(0x12345678, 0xff)), bit.rshift(-1, 28))
local posix = require "posix.unistd"
print("posix", type(posix.getpid()))
local zlib = require "zlib"
local packed = zlib.deflate()(string.rep("calls ", 100), "finish")
print("zlib", #string.rep("calls ", 100), zlib.inflate()(packed) == string.rep("calls ", 100))
local lxp = require "lxp"
local seen = {}
local p = lxp.new({ StartElement = function(_, name, attrs) seen[#seen + 1] = name .. "=" .. (attrs.n or "") end })
p:parse("<calls><call n='1'/><call n='2'/></calls>") p:close()
print("expat", table.concat(seen, " "))
local socket = require "socket"
local server = assert(socket.bind("127.0.0.1", 0))
local _, port = server:getsockname()
local client = assert(socket.connect("127.0.0.1", port))
local peer = server:accept()
client:send("ring\n")
print("socket", (peer:receive("*l")))
client:close() peer:close() server:close()
