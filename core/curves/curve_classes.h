#pragma once
// Registers the serialisable curve classes (CKelLineTH, CKelLineQX2450, CKelFiberLine,
// CKelFiberLineList) with the archive's class registry, so archives can re-create them by name.
// Safe to call any number of times from any thread.

void RegisterCurveClasses();
