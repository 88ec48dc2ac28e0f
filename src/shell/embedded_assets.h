#pragma once
// The front end compiled into the executable. (The table and its lookup come
// with the asset generator.)

namespace tarnel {

struct EmbeddedAssets {};

// The record filled from the program's constant data.
EmbeddedAssets embedded_assets();

}  // namespace tarnel
