// Keeps the library non-empty until its first unit lands.
namespace vesm::smbios {
int placeholder() { return 0; }
}  // namespace vesm::smbios
