// The card's driver on Windows: its device interfaces through the Setup
// API, its nodes through the file API. Built on Windows only.
#ifndef KDMA_BACKENDS_WIN32_WIN32_BACKEND_H
#define KDMA_BACKENDS_WIN32_WIN32_BACKEND_H

#include "core/backend.h"

const Backend& Win32Backend(void);

// The record's device_facts: the Setup API's properties of the
// interface's device (device_facts.cpp); false with why when it has none.
bool Win32DeviceFacts(const char* interface_path, DeviceFacts* facts, std::string* why);

#endif
