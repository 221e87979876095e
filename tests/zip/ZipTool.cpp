// zip_tool compress <folder> <archive> [flag] | extract <archive> <folder> | zwextract <archive> <folder>
// Loads libZLibWrapLib.so from the program folder and calls one export; exits 0 when it returned non-zero,
// 1 when it returned 0, 2 on a usage or loading error.

#include "../../libs/ZLibWrapLib/ZLibWrapLib.h"
#include "CodePage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: zip_tool compress|extract|zwextract <path> <path> [flag]\n");
        return 2;
    }
    void* library = dlopen(VL_PROGRAM_DIR "/libZLibWrapLib.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const std::u16string first = utf8_to_wide(argv[2]);
    const std::u16string second = utf8_to_wide(argv[3]);
    const std::string command = argv[1];
    int result = 0;
    if (command == "compress") {
        auto compress = reinterpret_cast<ZipCompressFunction>(dlsym(library, "ZipCompress"));
        const unsigned char flag = argc > 4 ? static_cast<unsigned char>(std::atoi(argv[4])) : 1;
        result = compress != nullptr ? compress(first.c_str(), second.c_str(), flag) : -1;
    } else {
        const char* name = command == "zwextract" ? "ZWZipExtract" : "ZipExtract";
        auto extract = reinterpret_cast<ZipExtractFunction>(dlsym(library, name));
        result = extract != nullptr ? extract(first.c_str(), second.c_str()) : -1;
    }
    if (result < 0) {
        std::fprintf(stderr, "export missing\n");
        return 2;
    }
    return result != 0 ? 0 : 1;
}
