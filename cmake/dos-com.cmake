# SBL.COM: the host g++ in 16-bit mode (-m16: 32-bit code in a real-mode segment, so a
# 386 or later), freestanding, linked by ld into a flat .COM image (platform/dos/com.ld).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
