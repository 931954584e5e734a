// Decoding the named SMBIOS fields from image files laid out like physical
// memory: hand-made 2.1 and 3.0 tables and tables of real machines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "physmem.h"
#include "seam.h"
#include "smbiosdecoder.h"
#include "smbioserror.h"
#include "testsupport.h"

using namespace vesm::smbios;
using testsupport::Bytes;
using testsupport::concat;
using testsupport::smbiosEndOfTable;
using testsupport::smbiosStructure;
using Target = SmBiosDecoder::Target;

namespace {

using testsupport::messageOf;

const Bytes kUuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// Builds the formatted bytes of a type 1 structure after its 4-byte header: the manufacturer and
// product string indexes, two more bytes, the 16 UUID bytes, then three bytes. That gives a fixed
// length of 4 + 4 + 16 + 3 = 27, with the UUID at offset 8.
Bytes systemFields(unsigned char manufacturer, unsigned char product) {
    Bytes f = {manufacturer, product, 3, 4};
    f.insert(f.end(), kUuid.begin(), kUuid.end());
    f.insert(f.end(), {6, 0, 0});
    return f;
}

// Strings are stored with their blanks, which the decoder keeps.
const Bytes kTable = concat({
    smbiosStructure(0, 0x0000, {1, 2, 0x00, 0xf0, 3, 0x7f}, {"  Firmware Works \t", "1.0", "01/02/2003"}),
    smbiosStructure(126, 0x0050, {1}, {"inactive"}),
    smbiosStructure(1, 0x0100, systemFields(1, 2), {"Maker Inc.", "Q950 Box ", "1.0", "SN-1"}),
    smbiosStructure(2, 0x0200, {1, 2, 0, 0}, {"Board Maker", "Board 7"}),
    smbiosStructure(3, 0x0300, {1, 0x17, 0, 2, 3}, {"Chassis Co", "CH-123", "Asset 9"}),
    smbiosStructure(1, 0x0101, systemFields(1, 2), {"Second Maker", "Second Box"}),
    smbiosEndOfTable(),
});

// Drawn from kTable. Only the first type 1 structure counts, so Maker Inc. wins over Second Maker.
// The chassis serial is the structure's string 2 and the asset tag its string 3. The blanks and
// the tab in the vendor stay as stored.
const std::map<Target, std::string> kExpected = {
    {SmBiosDecoder::BiosVendor, "  Firmware Works \t"},
    {SmBiosDecoder::SystemManufacturer, "Maker Inc."},
    {SmBiosDecoder::SystemProductName, "Q950 Box "},
    {SmBiosDecoder::BaseboardManufacturer, "Board Maker"},
    {SmBiosDecoder::BaseboardProductName, "Board 7"},
    {SmBiosDecoder::ChassisManufacturer, "Chassis Co"},
    {SmBiosDecoder::ChassisSerialNumber, "CH-123"},
    {SmBiosDecoder::ChassisAssetTag, "Asset 9"},
};

// Each target paired with the dmidecode -s keyword for the same field.
const std::map<Target, std::string> kDmidecodeKeyword = {
    {SmBiosDecoder::BiosVendor, "bios-vendor"},
    {SmBiosDecoder::SystemManufacturer, "system-manufacturer"},
    {SmBiosDecoder::SystemProductName, "system-product-name"},
    {SmBiosDecoder::BaseboardManufacturer, "baseboard-manufacturer"},
    {SmBiosDecoder::BaseboardProductName, "baseboard-product-name"},
    {SmBiosDecoder::ChassisManufacturer, "chassis-manufacturer"},
    {SmBiosDecoder::ChassisSerialNumber, "chassis-serial-number"},
    {SmBiosDecoder::ChassisAssetTag, "chassis-asset-tag"},
};

// Every test writes its image as dev/mem under a temporary root set through seam::setRoot, so
// decoders read that image and not the machine's memory.
class SmBiosDecoding : public ::testing::Test {
protected:
    void SetUp() override { vesm::seam::setRoot(root.path()); }
    std::string memPath() const { return root.path() + "/dev/mem"; }
    void write() { image.write(memPath()); }
    // The 2.1 entry point goes to 0xF0100 and names the table at 0x80000 with its exact byte
    // length.
    void put21(const Bytes& table) {
        image.put(0xF0100, testsupport::entryPoint21(0x80000, static_cast<uint16_t>(table.size()), 9));
        image.put(0x80000, table);
    }
    // The 3.0 entry point gives only a maximum size, here the table plus 64 bytes. The image is
    // grown so that the whole declared area exists in the file, as zeros past the table.
    void put30(const Bytes& table) {
        image.put(0xF0020, testsupport::entryPoint30(0x100000, static_cast<uint32_t>(table.size() + 64)));
        image.put(0x100000, table);
        image.resize(0x100000 + table.size() + 64);
    }

    // The real machine's firmware tables, which dmidecode prefers over the image.
    static bool firmwareTables() {
        // Any one of these paths counts as the machine exposing its own tables.
        for (const char* p : {"/sys/firmware/dmi/tables", "/sys/firmware/efi/systab", "/proc/efi/systab"})
            if (std::filesystem::exists(p)) return true;
        return false;
    }

    // Why dmidecode cannot read the image here, or "".
    static std::string dmidecodeUnavailable() {
        const std::string missing = testsupport::programMissing("dmidecode");
        // A missing program is reported first. With no host tables to hide, the empty result means
        // dmidecode can run as is.
        if (!missing.empty() || !firmwareTables()) return missing;
        const std::string why = testsupport::mountNamespaceUnavailable();
        return why.empty() ? "" : "the firmware tables cannot be hidden from dmidecode: " + why;
    }

    // The first line dmidecode prints for the keyword; it must not see the
    // real machine's firmware tables.
    std::string dmidecode(const std::string& keyword) {
        const std::string run = "dmidecode --dev-mem '" + memPath() + "' -s " + keyword;
        // With host tables present, dmidecode runs in a new mount namespace where an empty tmpfs
        // covers /sys/firmware, so it has to use the --dev-mem image.
        const std::string line =
            firmwareTables() ? "unshare -m sh -c \"mount -t tmpfs none /sys/firmware && " + run + "\"" : run;
        const auto result = testsupport::sh(line);
        EXPECT_EQ(result.status, 0) << line << "\n" << result.err;
        // Only the first line is compared; with no newline, find returns npos and substr keeps the
        // whole output.
        return result.out.substr(0, result.out.find('\n'));
    }

    void expectStrings(const std::map<Target, std::string>& expected) {
        SmBiosDecoder decoder;
        for (const auto& [target, text] : expected) {
            // The same text is expected from a decoder object and from the free decode function.
            EXPECT_EQ(decoder.decode<std::string>(target), text) << target;
            EXPECT_EQ(decode<std::string>(target), text) << target;
        }
    }

    void expectDmidecodeAgrees() {
        SKIP_WITH_REASON(dmidecodeUnavailable());
        SmBiosDecoder decoder;
        for (const auto& [target, keyword] : kDmidecodeKeyword) {
            const std::string theirs = dmidecode(keyword);
            std::string ours;
            try {
                // A string index of 0 makes our decoder throw, and dmidecode prints "Not
                // Specified" for that field, so that text is compared instead.
                ours = decoder.decode<std::string>(target);
            } catch (const std::exception& e) {
                // A field without a string: dmidecode says so in its words.
                EXPECT_THAT(e.what(), testing::EndsWith("invalid string index: 0")) << keyword;
                ours = "Not Specified";
            }
            // dmidecode prints control characters as dots.
            for (char& c : ours)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '.';
            // Control bytes are dots by now, so the vendor "  Firmware Works \t" compares as "
            // Firmware Works .".
            EXPECT_EQ(ours, theirs) << keyword;
        }
    }

    testsupport::TempDir root;
    testsupport::PhysMemImage image;
};

}  // namespace

TEST_F(SmBiosDecoding, EveryTargetFromVersion21AndVersion30Tables) {
    for (bool v30 : {false, true}) {
        // A fresh image for each round, so the 2.1 entry point of the first round is gone in the
        // second.
        image = testsupport::PhysMemImage();
        v30 ? put30(kTable) : put21(kTable);
        write();
        SCOPED_TRACE(v30 ? "3.0" : "2.1");
        EXPECT_EQ(SmBiosDecoder().getTable().version, v30 ? SmBiosTable::Version30 : SmBiosTable::Version21);
        expectStrings(kExpected);
        SmBiosDecoder decoder;
        EXPECT_EQ(decoder.decode<SmBiosUuid>(SmBiosDecoder::SystemUuid).str(), "00112233-4455-6677-8899-AABBCCDDEEFF");
        EXPECT_EQ(decode<std::vector<unsigned char>>(SmBiosDecoder::SystemUuid), kUuid);
        // Numeric decodes read little-endian from the start of the target's field. UUID bytes 00
        // 11 22 33 give 0x33221100, and the vendor field, whose bytes are string indexes 1 and 2,
        // gives 0x0201.
        EXPECT_EQ(decoder.decode<unsigned char>(SmBiosDecoder::SystemUuid), 0x00);
        EXPECT_EQ(decoder.decode<unsigned short>(SmBiosDecoder::BiosVendor), 0x0201);
        EXPECT_EQ(decoder.decode<unsigned int>(SmBiosDecoder::SystemUuid), 0x33221100u);
        EXPECT_EQ(decoder.decode<unsigned long>(SmBiosDecoder::SystemUuid), 0x7766554433221100ul);
        // A string field has no raw bytes.
        EXPECT_TRUE(decoder.decode<std::vector<unsigned char>>(SmBiosDecoder::SystemManufacturer).empty());
        // The empty raw buffer fails at the UUID's first read, 4 bytes at position 0 of a 0-byte
        // buffer.
        EXPECT_EQ(messageOf([&] { decoder.decode<SmBiosUuid>(SmBiosDecoder::SystemManufacturer); }),
                  "MemoryDevice::readBigEndian() out of bounds at pos 0 size 4 buffer size 0");
        expectDmidecodeAgrees();
    }
}

TEST_F(SmBiosDecoding, FailuresOfSingleFields) {
    // Each target fails at a different step: type 0 has fixed length 5, type 1 has fixed length 8
    // and no room for a UUID, there is no type 2, and type 3 has manufacturer index 0 and serial
    // index 3 with only two strings.
    const Bytes table = concat({
        smbiosStructure(0, 0, {0x01}, {"v"}),                      // fixed length 5
        smbiosStructure(1, 1, {1, 2, 0, 0}, {"Maker", "Box"}),      // fixed length 8: no UUID
        smbiosStructure(3, 3, {0, 0x17, 0, 3}, {"a", "b"}),         // manufacturer 0, serial 3 of 2
        smbiosEndOfTable(),
    });
    put21(table);
    write();
    SmBiosDecoder decoder;
    EXPECT_EQ(decoder.decode<std::string>(SmBiosDecoder::SystemManufacturer), "Maker");
    EXPECT_EQ(decoder.decode<std::string>(SmBiosDecoder::SystemProductName), "Box");
    // BiosVendor as unsigned short needs offsets 4 and 5, and 5 equals the fixed length. Unsigned
    // long from offset 4 reaches 11 against a bound of 8. Serial index 3 reaches getString as 2,
    // so indexes become zero-based first. The asset tag at offset 8 lies just past fixed length 8.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { decoder.decode<SmBiosUuid>(SmBiosDecoder::SystemUuid); },
         "SmBiosTableEntry::getField(8, 16): out of upper bound 8"},
        {[&] { decoder.decode<unsigned short>(SmBiosDecoder::BiosVendor); },
         "SmBiosTableEntry::getByte(5): out of upper bound 5"},
        {[&] { decoder.decode<unsigned long>(SmBiosDecoder::SystemManufacturer); },
         "SmBiosTableEntry::getByte(11): out of upper bound 8"},
        {[&] { decoder.decode<std::string>(SmBiosDecoder::BaseboardManufacturer); },
         "SmBiosDecoder::decode(4): smbios record 2 not found"},
        {[&] { decoder.decode<std::string>(SmBiosDecoder::ChassisManufacturer); },
         "SmBiosDecoder::getTargetFromRecordFromRecord: record 3, offset 4, invalid string index: 0"},
        {[&] { decoder.decode<std::string>(SmBiosDecoder::ChassisSerialNumber); },
         "SmBiosTableEntry::getString(2): index out of bounds"},
        {[&] { decoder.decode<std::string>(SmBiosDecoder::ChassisAssetTag); },
         "SmBiosTableEntry::getByte(8): out of upper bound 8"},
    };
    for (const auto& [call, message] : cases) EXPECT_EQ(messageOf(call), message);
    // The decoder stays usable after each failure.
    EXPECT_EQ(decoder.decode<std::string>(SmBiosDecoder::BiosVendor), "v");
}

TEST_F(SmBiosDecoding, UnknownTargetReadsNoMemory) {
    SmBiosDecoder decoder;
    // The target is checked before any table is read, so these calls throw LogicError without an
    // image and decoder.table stays null.
    EXPECT_THROW(decoder.decode<std::string>(static_cast<Target>(9)), error::LogicError);
    EXPECT_EQ(messageOf([&] { decoder.decode<unsigned char>(static_cast<Target>(-1)); }),
              "SmBiosDecoder::decode(-1): unknown decode target");
    EXPECT_EQ(messageOf([] { decode<std::string>(static_cast<Target>(42)); }),
              "SmBiosDecoder::decode(42): unknown decode target");
    EXPECT_EQ(decoder.table, nullptr);
}

TEST_F(SmBiosDecoding, MalformedStructuresBeforeAndAfterTheWantedOne) {
    const Bytes broken = {9, 40, 0, 0, 0, 0};  // formatted area beyond the table
    // The first structure takes 4 + 1 + 6 ("First" and its NUL) + 1 = 12 bytes, so the broken one
    // starts at 12.
    put21(concat({smbiosStructure(0, 0, {1}, {"First"}), broken}));
    write();
    // The vendor comes from the structure before the broken one, so this walk stops early. The
    // manufacturer search has to read past it and fails.
    EXPECT_EQ(decode<std::string>(SmBiosDecoder::BiosVendor), "First");
    EXPECT_EQ(messageOf([] { decode<std::string>(SmBiosDecoder::SystemManufacturer); }),
              "SmBiosTableEntry::SmBiosTableEntry(): incomplete table entry at: 12");
}

TEST_F(SmBiosDecoding, ReadsTheTableOnceAndRetriesAfterAFailure) {
    // There is no image yet, so this decode fails and leaves table null, which lets a later call
    // try again.
    SmBiosDecoder decoder;
    EXPECT_EQ(messageOf([&] { decoder.decode<std::string>(SmBiosDecoder::SystemManufacturer); }),
              "SmBiosTable: table not found");
    EXPECT_EQ(decoder.table, nullptr);
    put21(kTable);
    write();
    EXPECT_EQ(decoder.decode<std::string>(SmBiosDecoder::SystemManufacturer), "Maker Inc.");
    // After one success the table is kept. Removing the file below cannot change this decoder,
    // while a free decode builds its own table and fails.
    const SmBiosTable* first = decoder.table.get();
    // Whatever happens to memory now, this decoder answers from its copy.
    std::filesystem::remove(memPath());
    EXPECT_EQ(decoder.decode<std::string>(SmBiosDecoder::SystemProductName), "Q950 Box ");
    EXPECT_EQ(decoder.table.get(), first);
    EXPECT_EQ(messageOf([] { decode<std::string>(SmBiosDecoder::BiosVendor); }), "SmBiosTable: table not found");
}

TEST_F(SmBiosDecoding, MachineWithoutMemoryDevice) {
    // This is what a decode meets where /dev/mem is missing or closed to us,
    // as on the build machines.
    if (!std::filesystem::exists("/dev/mem")) {
        // An empty root reads the machine's own /dev/mem. Auto-detection reports only "table not
        // found", while asking for 2.1 directly shows the failing open.
        vesm::seam::setRoot("");
        EXPECT_EQ(messageOf([] { decode<std::string>(SmBiosDecoder::SystemManufacturer); }),
                  "SmBiosTable: table not found");
        EXPECT_EQ(messageOf([] { SmBiosTable t(SmBiosTable::Version21); }), "open(/dev/mem, O_RDONLY) = -1");
    }
    testsupport::TempDir empty;
    // Under an empty temporary root, every string target gives the same message.
    vesm::seam::setRoot(empty.path());
    for (const auto& [target, text] : kExpected) {
        EXPECT_EQ(messageOf([target = target] { decode<std::string>(target); }), "SmBiosTable: table not found");
    }
}

TEST_F(SmBiosDecoding, RealMachines) {
    struct Machine {
        const char* dump;
        SmBiosTable::Version version;
        std::map<Target, std::string> expected;
    };
    const std::vector<Machine> machines = {
        {"lenovo-thinkpad-2.7.dump", SmBiosTable::Version21,
         {{SmBiosDecoder::BiosVendor, "LENOVO"},
          {SmBiosDecoder::SystemManufacturer, "LENOVO"},
          {SmBiosDecoder::SystemProductName, "2347A49"}}},
        {"dell-poweredge-r777sd-3.2.dump", SmBiosTable::Version30,
         {{SmBiosDecoder::BiosVendor, "Dell Inc."},
          {SmBiosDecoder::SystemManufacturer, "Dell Inc."},
          {SmBiosDecoder::SystemProductName, "PowerEdge R777sd"}}},
    };
    for (const auto& m : machines) {
        SCOPED_TRACE(m.dump);
        // Each dump goes into a 2 MiB image through putDump with 0xF0040 and 0x100000. The
        // expected strings and versions are those of the machine the dump came from.
        image = testsupport::PhysMemImage(0x200000);
        image.putDump(testsupport::fixture(std::string("smbios/") + m.dump), 0xF0040, 0x100000);
        write();
        EXPECT_EQ(SmBiosDecoder().getTable().version, m.version);
        expectStrings(m.expected);
        expectDmidecodeAgrees();
    }
}

TEST_F(SmBiosDecoding, RealTablesThatAreBroken) {
    // A 3.x table without its end-of-table structure: the walk runs into the
    // zeros behind it.
    image = testsupport::PhysMemImage(0x200000);
    image.putDump(testsupport::fixture("smbios/beelink-eq12-3.5.dump"), 0xF0040, 0x100000);
    write();
    // The decoder reports only "table not found". Asking for 3.0 directly shows the walk meeting a
    // record length of 0 in the zeros past the dump.
    EXPECT_EQ(messageOf([] { decode<std::string>(SmBiosDecoder::SystemManufacturer); }), "SmBiosTable: table not found");
    EXPECT_THAT(messageOf([] { SmBiosTable t(SmBiosTable::Version30); }),
                testing::MatchesRegex("SmBiosTable: address 0x100000 offset [0-9]+: invalid record size 0"));

    // A structure of length 0 after the first five: the fields before it
    // decode, and a walk through it stays inside the table.
    image = testsupport::PhysMemImage(0x200000);
    std::ifstream in(testsupport::fixture("smbios/hyperv-broken.table"), std::ios::binary);
    const Bytes table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This table is written raw behind a 2.1 entry point whose structure count is 0.
    image.put(0xF0100, testsupport::entryPoint21(0x100000, static_cast<uint16_t>(table.size()), 0));
    image.put(0x100000, table);
    write();
    SmBiosDecoder decoder;
    EXPECT_EQ(decoder.decode<std::string>(SmBiosDecoder::SystemManufacturer), "Microsoft Corporation");
    EXPECT_EQ(decoder.decode<std::string>(SmBiosDecoder::SystemProductName), "Virtual Machine");
    const SmBiosTable& t = decoder.getTable();
    std::vector<int> lengths;
    // Fixed lengths are collected until the iterator throws, so the catch ends the walk wherever
    // that happens. The sixth structure, index 5, must have been reached and have length 0.
    try {
        for (auto it = t.begin(); it != t.end(); ++it) lengths.push_back(it->getFixedLength());
    } catch (const error::RuntimeError&) {
    }
    ASSERT_GE(lengths.size(), 6u);
    EXPECT_EQ(lengths[5], 0);
}
