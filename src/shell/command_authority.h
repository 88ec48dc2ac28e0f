#pragma once
// The command access list as the shell holds it. (Filled in with the access
// list and the permission catalogue.)

namespace tarnel {

struct CommandAuthority {};

}  // namespace tarnel
