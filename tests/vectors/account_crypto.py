# Golden vectors for the account client's sealing, wrapping, proofs and QR book proof, computed
# independently of the C++ code with Python's "cryptography" package (HChaCha20 written out).
import hashlib, hmac, struct, base64, json
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes, serialization

WRAP=b"halvane-wrap-key"; BOOK=b"halvane-address-book-v1"; PIC=b"halvane-picture"
PSLOT=b"halvane-picture-slot"; LSLOT=b"halvane-live-slot"; RWRAP=b"halvane-recovery-wrap-key"
REC=b"halvane-recovery-box"; RCHECK=b"halvane-recovery-check-tag"; DCODE=b"halvane-device-code-v01"
QR=b"halvane-qr-sign-in-book-receipt"
for l,n in [(WRAP,16),(BOOK,23),(PIC,15),(PSLOT,20),(LSLOT,17),(RWRAP,25),(REC,20),(RCHECK,26),(DCODE,23),(QR,31)]:
    assert len(l)==n,(l,n)

def rotl(v,c): return ((v<<c)&0xffffffff)|(v>>(32-c))
def qr(s,a,b,c,d):
    s[a]=(s[a]+s[b])&0xffffffff; s[d]^=s[a]; s[d]=rotl(s[d],16)
    s[c]=(s[c]+s[d])&0xffffffff; s[b]^=s[c]; s[b]=rotl(s[b],12)
    s[a]=(s[a]+s[b])&0xffffffff; s[d]^=s[a]; s[d]=rotl(s[d],8)
    s[c]=(s[c]+s[d])&0xffffffff; s[b]^=s[c]; s[b]=rotl(s[b],7)
def hchacha(key,n16):
    s=[0x61707865,0x3320646e,0x79622d32,0x6b206574]+list(struct.unpack('<8I',key))+list(struct.unpack('<4I',n16))
    for _ in range(10):
        qr(s,0,4,8,12);qr(s,1,5,9,13);qr(s,2,6,10,14);qr(s,3,7,11,15)
        qr(s,0,5,10,15);qr(s,1,6,11,12);qr(s,2,7,8,13);qr(s,3,4,9,14)
    return struct.pack('<8I',*(s[0:4]+s[12:16]))
def xseal(key,nonce,pt,ad):
    sub=hchacha(key,nonce[:16])
    return nonce+ChaCha20Poly1305(sub).encrypt(b"\0"*4+nonce[16:],pt,ad)

# The published XChaCha20-Poly1305 example: our construction must reproduce it.
k=bytes(range(0x80,0xa0)); n=bytes(range(0x40,0x58)); ad=bytes.fromhex("50515253c0c1c2c3c4c5c6c7")
pt=b"Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it."
ct=xseal(k,n,pt,ad)[24:]
assert ct.hex()=="bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e"+"c0875924c1c7987947deafd8780acf49"

def hkdf(ikm,info,n=32): return HKDF(algorithm=hashes.SHA256(),length=n,salt=None,info=info).derive(ikm)
def raw(pub): return pub.public_bytes(serialization.Encoding.Raw,serialization.PublicFormat.Raw)
out={}
key=bytes(range(32)); nonce=bytes(range(0x40,0x58))
out["key"]=key.hex(); out["nonce"]=nonce.hex()
out["seal_plain"]=b"address book".hex(); out["seal_ad"]=b"ad".hex()
out["seal_box"]=xseal(key,nonce,b"address book",b"ad").hex()

alice=bytes.fromhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
bob=bytes.fromhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")
A=raw(X25519PrivateKey.from_private_bytes(alice).public_key()); B=raw(X25519PrivateKey.from_private_bytes(bob).public_key())
shared=X25519PrivateKey.from_private_bytes(alice).exchange(X25519PublicKey.from_public_bytes(B))
assert shared.hex()=="4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"
K=hkdf(shared,WRAP+A+B)
out["wrap_ephemeral_secret"]=alice.hex(); out["wrap_recipient_secret"]=bob.hex(); out["wrap_recipient_public"]=B.hex()
out["wrapped"]=(A+xseal(K,nonce,key,WRAP)).hex()

acct="acct-1"; ver=7; book=b'{"computers":[]}'
out["book_account"]=acct; out["book_version"]=str(ver); out["book_plain"]=book.hex()
out["book_box"]=xseal(key,nonce,book,BOOK+acct.encode()+struct.pack('>Q',ver)).hex()
comp="computer-9"
ps=hashlib.sha256(PSLOT+key+comp.encode()).digest()[:16].hex()
ls=hashlib.sha256(LSLOT+key+comp.encode()).digest()[:16].hex()
out["computer"]=comp; out["picture_slot"]=ps; out["live_slot"]=ls
pic=bytes([0x89,0x50,0x4e,0x47,1,2,3])
out["picture_plain"]=pic.hex(); out["picture_box"]=xseal(key,nonce,pic,PIC+acct.encode()+ps.encode()).hex()

rec=bytes(range(0xa0,0xb0))
t=base64.b32encode(rec).decode().rstrip("=")
assert len(t)==26
out["recovery"]=rec.hex(); out["recovery_text"]="-".join(t[i:i+4] for i in range(0,26,4))
out["recovery_wrapped"]=xseal(hkdf(rec,RWRAP),nonce,key,REC).hex()
out["recovery_check"]=hkdf(rec,RCHECK).hex()

d=hashlib.sha256(DCODE+B).digest(); v=struct.unpack('>I',d[:4])[0]%1000000
out["device_code"]="%03d %03d"%(v//1000,v%1000)

# Proof with the published Ed25519 key (its JWK is the published OKP example).
seed=bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
sk=Ed25519PrivateKey.from_private_bytes(seed)
b64u=lambda b: base64.urlsafe_b64encode(b).decode().rstrip("=")
x=b64u(raw(sk.public_key()))
hdr=json.dumps({"alg":"EdDSA","jwk":{"crv":"Ed25519","kty":"OKP","x":x},"typ":"dpop+jwt"},separators=(',',':'),sort_keys=True)
jti=bytes(range(0xc0,0xd0)); tok="access.token-1"
cl=json.dumps({"ath":b64u(hashlib.sha256(tok.encode()).digest()),"htm":"POST","htu":"https://api.example.test/v1/auth/qr","iat":1700000000,"jti":b64u(jti)},separators=(',',':'),sort_keys=True)
si=b64u(hdr.encode())+"."+b64u(cl.encode())
out["dpop_seed"]=seed.hex(); out["dpop_jti"]=jti.hex(); out["dpop_token"]=tok
out["dpop_url"]="https://api.example.test/v1/auth/qr?x=1#frag"; out["dpop_iat"]="1700000000"
out["dpop_proof"]=si+"."+b64u(sk.sign(si.encode()))

# QR book proof.
def item(b): return struct.pack('>Q',len(b))+b
twk=bytes(range(0x10,0x30)); wk=bytes(range(104))
f=dict(scope="account-book-v1",account_id="acct-1",approver_session="sess-7",approver_device="dev-a",
       approver_jkt="jkt-approver",target_jkt="jkt-target",generation="gen-3",expires_at="2026-12-16T07:00:00Z",
       scan_hash=hashlib.sha256(b"scan").hexdigest(),preview_hash=hashlib.sha256(b"preview").hexdigest())
base_url="https://api.example.test"; ch="req-42"
tr=item(QR)+item(f["scope"].encode())+item(base_url.encode())+item(ch.encode())+item(f["generation"].encode())+item(f["expires_at"].encode())+item(f["scan_hash"].encode())+item(twk)
for k2 in ["target_jkt","account_id","approver_session","approver_device","approver_jkt","preview_hash"]: tr+=item(f[k2].encode())
tr+=struct.pack('>q',5)+hashlib.sha256(wk).digest()
secret=bytes(range(0x60,0x80))
out["qr_secret"]=secret.hex(); out["qr_mac"]=hmac.new(secret,tr,hashlib.sha256).hexdigest()
out["qr_transcript_sha256"]=hashlib.sha256(tr).hexdigest()
print("# Account client cryptography with fixed inputs; values are hex unless a text.")
print("# Computed independently with Python's cryptography package (XChaCha20 from HChaCha20 and")
print("# ChaCha20-Poly1305), after checking that construction against the published XChaCha20-Poly1305 example.")
for k2,v2 in out.items(): print(f"{k2} = {v2}")
