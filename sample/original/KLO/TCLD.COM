TCLD.COM original Kelo 3.0 build: console keyboard loader stand-in.
module TCLD
build 3.0-original
layouts 103
