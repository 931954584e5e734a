// Hypervisor and cloud detection.
#pragma once

#include <set>
#include <string>

// Runs CPUID for `leaf`; writes the 12 signature bytes (EBX, ECX, EDX, each
// lowest byte first) to buf[0..11] without a terminating zero and returns EAX.
unsigned int cpuid(unsigned int leaf, char* buf);

// The hypervisor signatures of leaf 0x40000000 and of the further leaves it
// announces, each up to its first zero byte.
std::set<std::string> cpu_sig();

// Virtualization method code: 1 VMWare, 2 XEN, 3 XENHVM, 4 MSHV,
// 5 VirtualBox, 10 KVM; 0 when no hypervisor is found. `verbose` prints the
// signatures found.
int check_for_virt(bool verbose);

// Virtualization sub-method (cloud) code: 1 EC2, 2 Azure, 3 GCP; 0 for none.
int check_for_subvirt(bool verbose);

// True when the firmware's BIOS vendor is Google's.
bool check_for_subvirt_gcp(bool verbose);
