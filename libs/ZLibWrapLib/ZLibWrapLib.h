#pragma once
// The zip library's C exports, loaded at run time by the main program (ZipCompress, ZipExtract) and by the
// updater (ZWZipExtract). Paths are NUL-terminated UTF-16 texts; "\" and "/" both separate components.
// Each returns non-zero on success and 0 on failure.

#ifdef __cplusplus
extern "C" {
#endif

// Packs the folder into the archive (replaced when it exists). The entries start with the folder's own name
// ("jobs/1.bmp" for the folder ".../jobs"). A non-zero flag writes the names as UTF-8 (marked as such),
// 0 in the program's 8-bit code page.
int ZipCompress(const char16_t* folder, const char16_t* archive, unsigned char flag);

// Unpacks the archive into the folder, creating it. Refuses an archive with an absolute entry, a ".."
// component, a link or device entry, or more data than the size bound; a refused archive leaves nothing of
// itself behind.
int ZipExtract(const char16_t* archive, const char16_t* folder);

// The updater's name for ZipExtract.
int ZWZipExtract(const char16_t* archive, const char16_t* folder);

typedef int (*ZipCompressFunction)(const char16_t*, const char16_t*, unsigned char);
typedef int (*ZipExtractFunction)(const char16_t*, const char16_t*);

#ifdef __cplusplus
}
#endif
