// The text an SVF file of the converter must have, written out independently of the writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace expected {

inline std::string dataPair(std::uint16_t word)
{
    char scan[32];
    std::snprintf(scan, sizeof scan, "SDR 16 TDI (%04X);\r\n", static_cast<unsigned>(word));
    return std::string(scan) + "RUNTEST 2000 TCK;\r\n";
}

inline const std::string& preamble()
{
    static const std::string text = "!\r\n"
                                    "SIR 10 TDI (1A6);\r\n"
                                    "RUNTEST 10000 TCK;\r\n"
                                    "SDR 18 TDI (3FFFF);\r\n"
                                    "SIR 10 TDI (10E);\r\n"
                                    "SDR 23 TDI (07FFF);\r\n"
                                    "RUNTEST 50 TCK;\r\n"
                                    "SIR 10 TDI (196);\r\n"
                                    "RUNTEST 2000 TCK;\r\n"
                                    "SDR 16 TDI (2070);\r\nRUNTEST 2000 TCK;\r\n"
                                    "SDR 16 TDI (7007);\r\nRUNTEST 2000 TCK;\r\n"
                                    "SDR 16 TDI (7FE0);\r\nRUNTEST 2000 TCK;\r\n"
                                    "SDR 16 TDI (FFFF);\r\nRUNTEST 2000 TCK;\r\n"
                                    "SDR 16 TDI (8FFF);\r\nRUNTEST 2000 TCK;\r\n"
                                    "SDR 16 TDI (FFFF);\r\nRUNTEST 2000 TCK;\r\n"
                                    "SDR 16 TDI (FFFF);\r\nRUNTEST 2000 TCK;\r\n"
                                    "SDR 16 TDI (FFFF);\r\nRUNTEST 2000 TCK;\r\n"
                                    "SDR 16 TDI (8020);\r\nRUNTEST 2000 TCK;\r\n";
    return text;
}

inline const std::string& trailer()
{
    static const std::string text = "SIR 10 TDI (03E);\r\n"
                                    "RUNTEST 200 TCK;\r\n"
                                    "SDR 18 TDI (3FFFF) TDO (00002) MASK (00003);\r\n";
    return text;
}

// A whole file: header words as the file shows them, then the data words.
inline std::string svfFile(std::uint16_t headerWordA, std::uint16_t headerWordB,
                           const std::vector<std::uint16_t>& dataWords)
{
    std::string text = preamble() + dataPair(headerWordA) + dataPair(headerWordB);
    for (int pair = 0; pair < 21; ++pair) {
        text += dataPair(0xFFFF);
    }
    for (std::uint16_t word : dataWords) {
        text += dataPair(word);
    }
    return text + trailer();
}

// The image's complete 16-bit words, little-endian; a final odd byte is in none.
inline std::vector<std::uint16_t> wordsOf(const std::string& image)
{
    std::vector<std::uint16_t> words;
    for (std::size_t at = 0; at + 1 < image.size(); at += 2) {
        words.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(image[at]) |
                                                   static_cast<unsigned char>(image[at + 1]) << 8));
    }
    return words;
}

// The file a header length value shows: its low byte in the high half of the first word, bits 8
// to 23 in the second.
inline std::string svfFileOfLength(std::uint32_t lengthValue, const std::vector<std::uint16_t>& dataWords)
{
    return svfFile(static_cast<std::uint16_t>((lengthValue & 0xFF) << 8),
                   static_cast<std::uint16_t>(lengthValue >> 8 & 0xFFFF), dataWords);
}

// The whole-image file of `image`: every complete word, then one FFFF pair.
inline std::string wholeImageFile(const std::string& image)
{
    std::vector<std::uint16_t> words = wordsOf(image);
    words.push_back(0xFFFF);
    return svfFileOfLength(static_cast<std::uint32_t>(image.size()), words);
}

// Part `part` (from 1) of an /`count` split of `image`: with n = length div count, the
// header carries n + 1 and the part ceil(n/2) words from word (part - 1) * ceil(n/2) on, FFFF
// where the image has no complete word left.
inline std::string partFile(const std::string& image, std::size_t part, std::size_t count)
{
    const std::vector<std::uint16_t> words = wordsOf(image);
    const std::size_t partSize = image.size() / count;
    const std::size_t wordsPerPart = (partSize + 1) / 2;
    std::vector<std::uint16_t> partWords;
    for (std::size_t at = (part - 1) * wordsPerPart; at < part * wordsPerPart; ++at) {
        partWords.push_back(at < words.size() ? words[at] : 0xFFFF);
    }
    return svfFileOfLength(static_cast<std::uint32_t>(partSize + 1), partWords);
}

inline std::size_t lineCount(const std::string& text)
{
    std::size_t lines = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
        ++lines;
    }
    return lines;
}

} // namespace expected
