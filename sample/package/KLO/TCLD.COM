TCLD.COM 274 keyboard build: console keyboard loader stand-in, loads 274.
module TCLD
build 274-keyboard
layouts 103 274
