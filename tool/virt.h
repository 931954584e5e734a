// Hypervisor and cloud detection.
#pragma once

// Virtualization method code; 0 when no hypervisor is found.
int check_for_virt(bool verbose);

// Virtualization sub-method (cloud) code: 1 EC2, 2 Azure, 3 GCP; 0 for none.
int check_for_subvirt(bool verbose);
