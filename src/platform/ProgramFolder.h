#pragma once

#include <QString>

// The folder the program keeps its files in: bases.db, Quorvandel.ini,
// TempFiles, Logs. QUORVANDEL_HOME when set; else the executable's folder when
// it is writable (a portable install); else ~/.local/share/Quorvandel.
// Created (mode 0700) when missing. No trailing separator.
QString ProgramFolder();
// The folder ProgramFolder() would give, found afresh and never created: for
// telling where the program keeps its files without leaving a folder behind.
QString FindProgramFolder();
// ProgramFolder() + "/" + relative.
QString ProgramPath(const QString& relative);
// Forgets the folder found before, so that tests can point QUORVANDEL_HOME elsewhere.
void ResetProgramFolder();
