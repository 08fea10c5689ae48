/* The least work that downloads a body and holds it: one GET over plain
 * HTTP, the head read up to its blank line, then the body received straight
 * into one buffer of exactly the announced size with large reads. It is the
 * floor the scraper's download is measured against (curl -o /dev/null holds
 * nothing, so it does less than a program that keeps the page).
 *
 *   fetch_floor http://127.0.0.1:PORT/PATH
 *
 * Exits 0 once the whole body is held, 1 on any failure. */
#include <netinet/in.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kHeadRoom = 64 * 1024 };

static int fail(const char* what) {
  fprintf(stderr, "fetch_floor: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2 || strncmp(argv[1], "http://", 7) != 0) return fail("usage: fetch_floor http://host:port/path");
  char host[256];
  const char* authority = argv[1] + 7;
  const char* slash = strchr(authority, '/');
  const char* path = slash ? slash : "/";
  size_t authorityLength = slash ? (size_t)(slash - authority) : strlen(authority);
  if (authorityLength >= sizeof host) return fail("host too long");
  memcpy(host, authority, authorityLength);
  host[authorityLength] = 0;
  char* colon = strchr(host, ':');
  int port = 80;
  if (colon) {
    *colon = 0;
    port = atoi(colon + 1);
  }

  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)port);
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1) return fail("host must be an IPv4 address");
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return fail("connect");

  char request[1024];
  int n = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", path, host);
  if (send(fd, request, (size_t)n, MSG_NOSIGNAL) != n) return fail("send");

  /* The head, and whatever part of the body came with it. */
  static char head[kHeadRoom];
  size_t have = 0;
  char* end = NULL;
  while (end == NULL) {
    if (have == sizeof head - 1) return fail("head too long");
    ssize_t r = recv(fd, head + have, sizeof head - 1 - have, 0);
    if (r <= 0) return fail("closed in the head");
    have += (size_t)r;
    head[have] = 0;
    end = strstr(head, "\r\n\r\n");
  }
  size_t headLength = (size_t)(end - head) + 4;
  long long announced = -1;
  for (char* line = strstr(head, "\r\n"); line && line < end; line = strstr(line + 2, "\r\n")) {
    if (strncasecmp(line + 2, "Content-Length:", 15) == 0) announced = atoll(line + 17);
  }
  if (announced < 0) return fail("no Content-Length");

  /* One buffer of the announced size from the general allocator, as a
   * plain program would make it. */
  size_t size = (size_t)announced;
  char* body = malloc(size ? size : 1);
  if (body == NULL) return fail("out of memory");
  size_t got = have - headLength;
  if (got > size) got = size;
  memcpy(body, head + headLength, got);
  while (got < size) {
    ssize_t r = recv(fd, body + got, size - got, 0);
    if (r <= 0) return fail("closed in the body");
    got += (size_t)r;
  }
  close(fd);
  /* One byte read back, so the buffer cannot be optimised away. */
  return size > 0 && body[size - 1] == 0 ? 2 : 0;
}
