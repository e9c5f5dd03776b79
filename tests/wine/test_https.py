"""The WinHTTP client of the Windows host against a loopback HTTPS server
(`localhost`: WinHTTP under Wine fails with 127.0.0.1), its test CA trusted in
the build's Wine prefix only."""

import json

import pytest

from loopback_https import TOOL, Server, make_certificates, run_tool

BIG = 2 * 1024 * 1024


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    if not TOOL.exists():
        pytest.skip(f"no {TOOL} (scripts/build-windows.sh makes it)")
    return make_certificates(tmp_path_factory.mktemp("ca"))


@pytest.fixture(scope="module")
def server(certificates):
    ca_der, cert, key = certificates
    with Server(cert, key) as s:
        s.files["/hello"] = "bonjour à tous".encode()
        s.files["/big"] = b"x" * BIG
        s.redirects["/in"] = (302, "/hello")
        s.redirects["/see-other"] = (303, "/echo")
        s.redirects["/out-host"] = (302, f"https://127.0.0.1:{s.port}/hello")
        s.redirects["/out-scheme"] = (307, f"http://localhost:{s.port}/hello")
        s.redirects["/out-port"] = (302, f"https://localhost:{s.port + 1}/hello")
        s.redirects["/loop"] = (302, "/loop")
        assert run_tool("trust", str(ca_der)) == [{"trusted": True}]
        yield s
        run_tool("untrust", str(ca_der))


def fetch(server, method, path, *options, url=None):
    return run_tool("fetch", server.origin, method, url or server.origin + path, *options)


def test_get_and_post_reach_the_server_with_their_headers_and_body(server):
    head, body = fetch(server, "GET", "/hello")
    assert head["status"] == 200
    assert head["status_text"] == "Très bien"
    assert head["url"] == server.origin + "/hello"
    assert head["headers"]["X-Test"] == "un"
    assert body == {"body": "bonjour à tous"}

    head, body = fetch(server, "POST", "/echo", "--body", "{\"texte\": \"été\"}")
    assert head["status"] == 200
    assert json.loads(body["body"]) == {"method": "POST", "type": "text/plain",
                                        "custom": "essai", "body": "{\"texte\": \"été\"}"}


@pytest.mark.parametrize("path,method,final,answer", [
    ("/in", "GET", "/hello", "bonjour à tous"),
    # 303: the next hop is a GET without the body.
    ("/see-other", "POST", "/echo",
     {"method": "GET", "type": "text/plain", "custom": "essai", "body": ""}),
])
def test_a_redirect_inside_the_origin_is_followed(server, path, method, final, answer):
    head, body = fetch(server, method, path, "--body", "corps")
    assert head["status"] == 200
    assert head["url"] == server.origin + final
    got = body["body"]
    assert (json.loads(got) if isinstance(answer, dict) else got) == answer


@pytest.mark.parametrize("path", ["/out-host", "/out-scheme", "/out-port"])
def test_a_redirect_out_of_the_origin_is_refused_before_any_connection(server, path):
    before = len(server.requests)
    (result,) = fetch(server, "GET", path)
    assert result["head_error"].startswith("Adresse refusée : hors de l'origine autorisée")
    assert "(redirection)" in result["head_error"]
    # Only the redirecting request reached a server; nothing was asked of the
    # other address (the same server answers 127.0.0.1 too).
    assert server.requests[before:] == [f"GET {path}"]


@pytest.mark.parametrize("options,expected", [
    (("--head-timeout-ms", "1500"), "Délai dépassé : le serveur n'a pas répondu"),
    # Closing the handle does not interrupt a call blocked in Wine's WinHTTP:
    # the cancel is then seen at the head deadline, and still wins.
    (("--head-timeout-ms", "4000", "--cancel-after-ms", "500"), "Requête annulée"),
])
def test_a_slow_head_ends_at_its_deadline_or_when_cancelled(server, options, expected):
    (result,) = fetch(server, "GET", "/slow", *options)
    assert result["head_error"].startswith(expected)
    # Well before the server's 20 s.
    assert result["ms"] < 10_000


def test_the_bounds_on_body_size_redirect_count_and_scope(server):
    head, body = fetch(server, "GET", "/big", "--max-body", str(BIG - 1))
    assert head["status"] == 200
    assert body["body_error"].startswith("Réponse trop volumineuse")
    head, body = fetch(server, "GET", "/big", "--max-body", str(BIG))
    assert len(body["body"]) == BIG

    (result,) = fetch(server, "GET", "/loop")
    assert result["head_error"] == "Échec de la requête : trop de redirections"

    # Refused before any connection: another origin, user-info.
    before = len(server.requests)
    for url in (f"https://127.0.0.1:{server.port}/hello",
                f"https://user@localhost:{server.port}/hello"):
        (result,) = fetch(server, "GET", "", url=url)
        assert result["head_error"].startswith("Adresse refusée"), url
    assert server.requests[before:] == []


def test_a_certificate_from_an_authority_the_prefix_does_not_trust_is_refused(server, tmp_path):
    _, cert, key = make_certificates(tmp_path)
    with Server(cert, key) as stranger:
        stranger.files["/hello"] = b"non"
        (result,) = run_tool("fetch", stranger.origin, "GET", stranger.origin + "/hello")
        assert result["head_error"].startswith("Échec de la requête : certificat du serveur refusé")
        assert stranger.requests == []


def test_the_scope_follows_the_server_chosen_since_the_start(server):
    """Created for one origin, the client reaches the server chosen later, redirects
    included, and no longer the first one."""
    first = f"https://127.0.0.1:{server.port}"
    head, body = run_tool("fetch", first, "GET", server.origin + "/in", "--live-origin", server.origin)
    assert head["status"] == 200
    assert body == {"body": "bonjour à tous"}

    before = len(server.requests)
    (result,) = run_tool("fetch", server.origin, "GET", server.origin + "/hello", "--live-origin", first)
    assert result["head_error"].startswith("Adresse refusée : hors de l'origine autorisée")
    assert server.requests[before:] == []
