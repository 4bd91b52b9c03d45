// The fixed texts: version history, usage and version.
#include <cstdio>
#include <cstdlib>

#include "schedule/schedule.h"

// Writes the version history to standard output and ends the program (0).
void print_history() {
    std::fputs("zemo3 2.6.0 : 公開版のプロトタイプ\n", stdout);
    std::fputs("zemo3 2.6.8 : マルチユニットに対応\n", stdout);
    std::fflush(stdout);
    std::exit(0);
}

// Writes the usage text to standard output and ends the program (0).
void print_usage() {
    static const char* const texts[] = {
        "名前\n\t zemo3      - スケジュールファイルに従い相関処理を実行します\n",
        "書式\n\t zemo3       --schedule=string --raw-file-string            \n",
        "      \t             --geo-file=string --cor-file=string --core=int \n",
        "      \t             --epoch='YYYY/DDD HH:MM:SS' --length=int       \n",
        "      \t             --pcal ---complex --realtime                   \n",
        "      \t             --remove=string [--history] [--help] [--version]\n",
        "オプション                                                          \n",
        "\t--schedule \tZEMO用の相関スケジュールファイルを指定します         \n",
        "\t--raw-file \t観測ファイルの格納ディレクトリ名を指定します         \n",
        "\t--geo-file \t遅延ファイルの格納ディレクトリ名を指定します         \n",
        "\t--cor-file \t相関ファイルの格納ディレクトリ名を指定します         \n",
        "\t--cpu      \t相関処理で使用するCPUコア数を指定します              \n",
        "\t--epoch    \t[epoch:epoch+length]間の相関処理のみを実行します     \n",
        "\t--length   \t[epoch:epoch+length]間の相関処理のみを実行します     \n",
        "\t--pcal     \t特殊相関処理(周波数分解能毎のPCAL信号を検出します)   \n",
        "\t--complex  \tFFT前にフリンジ回転処理をおこないます                \n",
        "\t--remove   \t指定した観測局を除いて相関処理を実行します           \n",
        "\t--realtime \t各スキャンの終了時刻まで相関処理を待機します         \n",
        "\t--history  \t更新履歴を表示します　                               \n",
        "\t--help     \tこの画面を表示します                                 \n",
        "\t--version  \tソフトのバージョンとコンパイルされた日時を表示します \n",
    };
    for (const char* text : texts) std::fputs(text, stdout);
    std::fflush(stdout);
    std::exit(0);
}

// Writes the version with the build date and time, and a notice line, to
// standard output and ends the program (0).
void print_version() {
    std::printf("zemo3 2.6.8 <%s %s>\n", __DATE__, __TIME__);
    std::fputs("本ソフトウェアは無保証で提供されます\n", stdout);
    std::fflush(stdout);
    std::exit(0);
}
