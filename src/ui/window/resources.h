#pragma once

// Registers the compiled-in icons and catalogues. They live in a static
// library, whose resource initialiser the linker would otherwise drop; call
// once after creating the application object, before anything loads ":/".
void initResources();
