#pragma once
// Registers the serialisable classes of the site model with the archive's class registry, so a
// layout archive can re-create them by name. Safe to call any number of times from any thread.

void RegisterModelClasses();
