// Sample characters in both of the texts' encodings: GBK, as the
// conferencing system holds them, and UTF-8, as the gateway gets them.
#ifndef QG_TESTS_SUPPORT_TEXT_SAMPLES_H
#define QG_TESTS_SUPPORT_TEXT_SAMPLES_H

#include <string>

namespace qgtest {

const std::string kZhangGbk = "\xd5\xc5";  // 张
const std::string kZhangUtf8 = "\xe5\xbc\xa0";
const std::string kZhangSanGbk = "\xd5\xc5\xc8\xfd";  // 张三
const std::string kZhangSanUtf8 = "\xe5\xbc\xa0\xe4\xb8\x89";
const std::string kAhGbk = "\xb0\xa1";  // 啊
const std::string kAhUtf8 = "\xe5\x95\x8a";

}  // namespace qgtest

#endif
