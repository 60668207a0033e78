#include "ui/dialogs/TDescConfForm.h"

#include <QPlainTextEdit>
#include <gtest/gtest.h>

// The lines the 1C programs of an infobase must carry, exact to the blank:
// the stop file's name, the tabs, two blanks in the first line, a trailing
// blank after the first warning, four blanks inside the second one.
TEST(DescConfFormTest, SnippetLinesAreExact)
{
    const QStringList lines = TDescConfForm::SnippetLines();
    ASSERT_EQ(lines.size(), 27);
    EXPECT_EQ(lines[0], QStringLiteral("Процедура  КворванделТестНаОбновление()"));
    EXPECT_EQ(lines[1], QStringLiteral("\tЕсли ФС.СуществуетФайл(КаталогИБ() +\"QuorvandelStop\") = 1 Тогда"));
    EXPECT_EQ(lines[2], QStringLiteral("\t\tПредупреждение(\"Через 45 секунд программа будет закрыта.\" +РазделительСтрок+ "
                                       "\"Сохраните изменения!!!\",30); "));
    EXPECT_EQ(lines[16], lines[1]);
    EXPECT_EQ(lines[17], QStringLiteral("\t\tПредупреждение(\"Обновление еще не законченно    \" ,5);"));
    EXPECT_EQ(lines[22], QStringLiteral("\tОбработкаОжидания(\"КворванделТестНаОбновление\",60);"));
    for (const int i : {12, 13, 14, 23, 24, 25})
        EXPECT_EQ(lines[i], QStringLiteral("\t") + QString(52, u'.')) << i + 1;
    for (const int i : {6, 10, 21})
        EXPECT_TRUE(lines[i].isEmpty()) << i + 1;
    EXPECT_EQ(lines[26], QStringLiteral("КонецПроцедуры"));

    TDescConfForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Описание подстройки конфигурации"));
    EXPECT_TRUE(form.TextBox().isReadOnly());
    EXPECT_EQ(form.TextBox().toPlainText().split(u'\n'), lines);
}
