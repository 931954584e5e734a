// libFuzzer target: arbitrary bytes become a physical-memory image (and at
// times an EFI system table file) that the SMBIOS reader probes, walks and
// decodes. Any crash, out-of-bounds read or undefined behaviour is a finding;
// exceptions are the expected answer to malformed input.
//
// Input: byte 0 selects the layout (low two bits) and the rest is data.
//   0: the data lies at 0xF0000, the BIOS area the anchor scan reads.
//   1: a valid 2.1 entry point names a table at 0x100000 holding data[1..];
//      data[0] (signed) is added to the stated table length.
//   2: the same with a 3.0 entry point and its maximum size.
//   3: the data up to its first NUL is the EFI system table file, the rest
//      lies at 0xF0000.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "physmem.h"
#include "seam.h"
#include "smbiosdecoder.h"
#include "smbiostable.h"
#include "smbiosutils.h"
#include "smbiosuuid.h"

using namespace vesm::smbios;
using testsupport::Bytes;

namespace {

std::string root;

void walk(const SmBiosTable& table) {
    std::ostringstream sink;
    sink << table;
    for (auto it = table.begin(); it != table.end(); ++it) {
        const SmBiosTableEntry& entry = *it;
        sink << entry << entry.getHandle();
        for (unsigned long i = 0; i <= entry.getFixedLength(); ++i) {
            try {
                sink << entry.getField<unsigned char>(i) << entry.getField(i, 2).size();
            } catch (const std::exception&) {
            }
        }
        for (const auto& s : entry.getAllStrings()) sink << s;
        // Each lookup walks the string set: the first, the last and one past it.
        const unsigned long count = entry.getStringsCount();
        for (unsigned long i : {0ul, count - 1, count}) {
            try {
                sink << entry.getString(i);
            } catch (const std::exception&) {
            }
        }
    }
}

template <typename T>
void decodeAll(SmBiosDecoder& decoder, std::ostringstream& sink) {
    for (int target = -1; target <= 9; ++target) {
        try {
            if constexpr (std::is_same_v<T, SmBiosUuid>)
                sink << decoder.decode<T>(static_cast<SmBiosDecoder::Target>(target)).str();
            else if constexpr (std::is_same_v<T, std::vector<unsigned char>>)
                sink << decoder.decode<T>(static_cast<SmBiosDecoder::Target>(target)).size();
            else
                sink << decoder.decode<T>(static_cast<SmBiosDecoder::Target>(target));
        } catch (const std::exception& e) {
            sink << e.what();
        }
    }
}

void writeImage(const uint8_t* data, size_t size) {
    testsupport::PhysMemImage image(0x100000 + 0x10000);
    const std::string systab = root + "/sys/firmware/efi/systab";
    std::filesystem::remove(systab);
    if (size == 0) {
        image.write(root + "/dev/mem");
        return;
    }
    const unsigned mode = data[0] & 3;
    const Bytes rest(data + 1, data + size);
    if (mode == 0) {
        image.put(0xF0000, rest);
    } else if (mode == 3) {
        size_t nul = 0;
        while (nul < rest.size() && rest[nul] != 0) ++nul;
        std::filesystem::create_directories(root + "/sys/firmware/efi");
        std::ofstream(systab, std::ios::binary) << std::string(rest.begin(), rest.begin() + static_cast<long>(nul));
        if (nul < rest.size()) image.put(0xF0000, Bytes(rest.begin() + static_cast<long>(nul) + 1, rest.end()));
    } else {
        const int adjust = rest.empty() ? 0 : static_cast<int8_t>(rest[0]);
        const Bytes table(rest.empty() ? rest.begin() : rest.begin() + 1, rest.end());
        const long stated = std::max<long>(0, static_cast<long>(table.size()) + adjust);
        if (mode == 1)
            image.put(0xF0010, testsupport::entryPoint21(0x100000, static_cast<uint16_t>(std::min(stated, 0xffffL)), 0));
        else
            image.put(0xF0010, testsupport::entryPoint30(0x100000, static_cast<uint32_t>(stated)));
        image.put(0x100000, table);
        image.resize(0x100000 + std::max<size_t>(table.size(), 0x10000));
    }
    image.write(root + "/dev/mem");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* given = std::getenv("DRAVIK_FUZZ_ROOT")) {
        root = given;
    } else {
        char dir[] = "/tmp/dravik-fuzz-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        root = dir;
    }
    vesm::seam::setRoot(root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writeImage(data, size);

    std::ostringstream sink;
    SmBiosDecoder decoder;
    try {
        decoder.getTable();
    } catch (const std::exception&) {
        // Without a table every decode would probe the whole memory again;
        // Auto has run both format probes on this input already.
    }
    if (decoder.table) {
        try {
            walk(*decoder.table);
        } catch (const std::exception&) {
        }
        decodeAll<unsigned char>(decoder, sink);
        decodeAll<unsigned short>(decoder, sink);
        decodeAll<unsigned int>(decoder, sink);
        decodeAll<unsigned long>(decoder, sink);
        decodeAll<SmBiosUuid>(decoder, sink);
        decodeAll<std::vector<unsigned char>>(decoder, sink);
        decodeAll<std::string>(decoder, sink);
    }

    try {
        sink << SmBiosUuid(Bytes(data, data + size));
    } catch (const std::exception&) {
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    sink << utils::strtrim(text);
    return 0;
}
