# The fuzz targets, one source file each (fuzz/<name>_fuzz.cc), and what each
# links. Shared by the libFuzzer build (fuzz/) and the replay tests
# (fuzz/replay/).
set(TECLINS_FUZZ_TARGETS release_record command_line search_path member_name package)
set(TECLINS_FUZZ_LIBS_release_record teclins_installer fake_host test_support)
set(TECLINS_FUZZ_LIBS_command_line teclins_installer fake_host test_support)
set(TECLINS_FUZZ_LIBS_search_path teclins_installer fake_host)
set(TECLINS_FUZZ_LIBS_member_name abridr_lib)
set(TECLINS_FUZZ_LIBS_package abridr_lib test_support)

# Longest input each target is given: a search path or a member name of any
# length, a package of a few members.
set(TECLINS_FUZZ_MAX_LEN_release_record 1024)
set(TECLINS_FUZZ_MAX_LEN_command_line 4096)
set(TECLINS_FUZZ_MAX_LEN_search_path 65536)
set(TECLINS_FUZZ_MAX_LEN_member_name 8192)
set(TECLINS_FUZZ_MAX_LEN_package 65536)
