// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

// Result codes of a sequencer command; anything but ok is a failure.
enum SequencerResult : int {
    sequencer_ok = 0,
    sequencer_unknown_alias = 1, // close or play of an alias that is not open
    sequencer_bad_command = 2,   // text the sequencer does not understand
    sequencer_cannot_open = 3,   // missing, unreadable or damaged file
    sequencer_no_device = 4,     // no sound module loaded, or it has no soundfont
    sequencer_alias_in_use = 5,  // open of an alias that is already open
};

// Takes multimedia command strings ("close akk", "open sequencer!PATH alias akk",
// "play akk") and returns a result code. Never blocks on the sound output.
class Sequencer {
public:
    virtual ~Sequencer() = default;
    virtual int send(std::string_view command) = 0;
};

// The program's sequencer: silent (every command fails with sequencer_no_device)
// until load() has brought in the sound module, which plays through FluidSynth.
class ModuleSequencer final : public Sequencer {
public:
    ModuleSequencer();
    ~ModuleSequencer() override;

    // Loads the sound module at the given path; false (and silence) if it cannot.
    bool load(const std::string& module_path);
    // The same on a thread of its own, so that mapping the synthesizer's
    // libraries costs the window nothing; commands sent before the module is
    // in fail with sequencer_no_device.
    void load_in_background(const std::string& module_path);
    bool loaded() const;
    int send(std::string_view command) override;

private:
    struct Module;
    std::unique_ptr<Module> load_module(const std::string& module_path);

    std::unique_ptr<Module> module_;
    std::atomic<Module*> ready_{nullptr}; // module_, once it can take commands
    std::thread loader_;
};

// Where the sound module lies, relative to the running executable.
std::string default_sound_module_path();

} // namespace platform
