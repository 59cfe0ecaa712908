// The password never leaves in a form the program sent it in, and a short one does not mangle the
// text around its occurrences.
#include "settings/password_mask.h"

#include <gtest/gtest.h>

namespace tavrel {
namespace {

TEST(PasswordMask, EverySentFormAndAShortOneOnlyAsAWholeWord) {
    const struct {
        const char* label;
        std::u16string password;
        std::u16string text;
        std::u16string masked;
    } cases[] = {
        // The page echoes the posted form: the password as loginBody sent it (GBK, URL-encoded).
        {"echoed form", u"密码Ab1", u"<p>收到 name=hero01&pass=%c3%dc%c2%ebAb1 谢谢</p>",
         u"<p>收到 name=hero01&pass=*** 谢谢</p>"},
        {"echoed form at the end", u"密码Ab1", u"name=hero01&pass=%c3%dc%c2%ebAb1", u"name=hero01&pass=***"},
        {"echoed form with the plain one", u"密码Ab1", u"pass=%c3%dc%c2%ebAb1&p=密码Ab1。", u"pass=***&p=***。"},
        {"plus and ampersand encoded", u"a+b&c", u"pass=a%2Bb%26c&x=1", u"pass=***&x=1"},
        // The same upper-cased: hex digits, letters, or both.
        {"upper-case echoed form", u"密码Ab1", u"NAME=HERO01&PASS=%C3%DC%C2%EBAB1", u"NAME=HERO01&PASS=***"},
        {"upper-case plain", u"secret9", u"YOUR PASSWORD IS SECRET9.", u"YOUR PASSWORD IS ***."},
        {"mixed-case plain", u"Secret9", u"密码sEcReT9错误", u"密码***错误"},
        {"lower-case encoded plus", u"a+b&c", u"pass=A%2bB%26C", u"pass=***"},
        // A one-character password: only where it stands alone.
        {"one letter inside words", u"a", u"chat/jhlt.asp 聊天室 a", u"chat/jhlt.asp 聊天室 ***"},
        {"one letter as a field", u"a", u"name=hero01&pass=a&room=大厅", u"name=hero01&pass=***&room=大厅"},
        {"one letter between Chinese", u"a", u"密码a错误", u"密码***错误"},
        {"one punctuation mark", u".", u"chat/jhlt.asp v1.2 pass=.&x", u"chat/jhlt.asp v1.2 pass=***&x"},
        {"one digit", u"1", u"第1次 10 21 pass=1", u"第***次 10 21 pass=***"},
        {"one Chinese character", u"的", u"你的密码：的", u"你的密码：***"},
        // A password inside common page text is left there.
        {"inside a path", u"hat", u"/chat/jhlt.asp?what=that", u"/chat/jhlt.asp?what=that"},
        {"inside a word", u"ice", u"work/ice/icemain.asp icecream", u"work/***/icemain.asp icecream"},
        {"page text", u"login", u"login.asp loginok relogin", u"***.asp loginok relogin"},
        // Whole words are masked as before.
        {"between Chinese", u"pass01", u"你的密码是pass01。", u"你的密码是***。"},
        // Page text comes without spaces: six characters or more are masked wherever they stand, a
        // shorter password only as a whole word.
        {"long one run together", u"pass01", u"Passwordpass01房间 xPASS01x", u"Password***房间 x***x"},
        {"short one run together", u"pw12", u"密码pw12 passwordpw12", u"密码*** passwordpw12"},
        {"long encoded one run together", u"的", u"pass%b5%c4room 你的", u"pass***room 你的"},
        {"with a space", u"my pass", u"pass=my pass&", u"pass=***&"},
        {"repeated", u"pw", u"pw,pw;pw", u"***,***;***"},
        {"nothing to mask", u"secret9", u"登陆:成功", u"登陆:成功"},
        {"empty password", u"", u"pass=&x", u"pass=&x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(maskPassword(c.text, c.password), c.masked);
    }
}

}  // namespace
}  // namespace tavrel
