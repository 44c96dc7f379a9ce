// A program whose relative relocations are packed (DT_RELR) is loaded only
// when it needs glibc's GLIBC_ABI_DT_RELR version; lld names that version
// itself only from release 15 on. One reference to the symbol glibc defines
// under that version makes any lld name it. The symbol's value is never used.
extern "C" {
extern const char GLIBC_ABI_DT_RELR[] __attribute__((weak));
extern const void* const dovel_relr_version;
__attribute__((used)) const void* const dovel_relr_version = GLIBC_ABI_DT_RELR;
}
