// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "training/chord_player.h"

#include <QCoreApplication>
#include <QDir>

namespace training {

ChordPlayer::ChordPlayer(platform::Sequencer& sequencer, std::string chord_folder)
    : sequencer_(sequencer), chord_folder_(std::move(chord_folder))
{
}

void ChordPlayer::play(const ChordTable& chords, std::int16_t index)
{
    if (index < 0 || index >= chord_count)
        return;
    const std::string path = chord_path(chords[static_cast<std::size_t>(index)]);
    // Every result is ignored: a chord that cannot sound leaves silence.
    sequencer_.send("close akk");
    sequencer_.send("open sequencer!" + path + " alias akk");
    sequencer_.send("play akk");
}

std::string ChordPlayer::chord_path(const std::string& name) const
{
    return chord_folder_ + "/" + name + ".mid";
}

std::string default_chord_folder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" SOZ_DATA_FROM_BIN "/midi"))
        .toStdString();
}

} // namespace training
