/* The installer's help run done the plainest way C allows: the banner and
 * the help text as fixed code page 850 bytes, each line ending in CR LF,
 * printed with printf. The start-up benchmark sets the installer's help run
 * beside this one, and checks that both print the same bytes. */
#include <stdio.h>

int main(void) {
  /* Banner: box-drawing characters 0xDA 0xC4 0xBF, 0xB3, 0xC0 0xC4 0xD9. */
  printf(
      "\r\n\xDA TECLINS Versao 2.1 "
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF\r\n");
  printf("\xB3 Suporte ao teclado Brasileiro 274 para Kelo Sorn for Palvane V3.0 \xB3\r\n");
  printf(
      "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9\r\n\r\n");

  /* Help: 0x87 is c cedilla, 0xA0 a acute, 0x83 a circumflex, 0x82 e acute. */
  printf("Para instalar ou remover o suporte ao teclado Brasileiro 274 (US International)\r\n");
  printf("no Kelo Sorn v.3.0, utilize a sintaxe abaixo:\r\n\r\n");
  printf(
      "  TECLINS <klo_drive:> <-op\x87"
      "ao>\r\n\r\n");
  printf(
      "    Onde <-op\x87"
      "ao>:\r\n");
  printf("                         -r = remove o suporte\r\n");
  printf("                   -? ou -h = texto de ajuda\r\n\r\n");
  printf("      <klo_drive>: Especifica o drive no qual o Kelo Sorn est\xA0\r\n");
  printf("                   instalado. Este par\x83metro \x82 opcional.\r\n");
  return 0;
}
