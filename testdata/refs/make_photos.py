#!/usr/bin/python3
"""Makes the photos of the reference posters (src/mcp/refs/designs/).

Copies the colour photos that python3-skimage ships (all public domain or
CC0, see CREDITS.md), cuts the espresso out along shapes drawn by hand,
and generates three pictures (bokeh lights, a soft gradient, a sea at
sunset).
Needs Debian's python3-skimage and python3-opencv:

    /usr/bin/python3 testdata/refs/make_photos.py
"""
import os
import shutil

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SK = "/usr/lib/python3/dist-packages/skimage/data/"


def copy_photos():
    for name, out in (("astronaut.png", "astronaut.jpg"), ("camera.png", "camera.jpg"),
                      ("chelsea.png", "chelsea.jpg"), ("coffee.png", "coffee.jpg")):
        cv2.imwrite(os.path.join(HERE, out), cv2.imread(SK + name), [cv2.IMWRITE_JPEG_QUALITY, 90])
    shutil.copy(SK + "rocket.jpg", os.path.join(HERE, "rocket.jpg"))
    hubble = cv2.imread(SK + "hubble_deep_field.jpg")
    hubble = cv2.resize(hubble, (800, hubble.shape[0] * 800 // hubble.shape[1]), interpolation=cv2.INTER_AREA)
    cv2.imwrite(os.path.join(HERE, "hubble.jpg"), hubble, [cv2.IMWRITE_JPEG_QUALITY, 88])


def cut_coffee():
    # The cup and saucer are drawn by hand as the shapes they are (the
    # saucer's rim, the cup's rim and the spoon's handle), so the edge is
    # clean where the table's grain would fool a segmentation.
    img = cv2.imread(SK + "coffee.png")
    scale = 4  # drawn large, then shrunk, for a smooth edge
    m = np.zeros((img.shape[0] * scale, img.shape[1] * scale), np.uint8)

    def ellipse(cx, cy, rx, ry, angle):
        cv2.ellipse(m, (int(cx * scale), int(cy * scale)), (int(rx * scale), int(ry * scale)), angle, 0, 360, 255,
                    cv2.FILLED, cv2.LINE_AA)

    ellipse(*SAUCER)
    ellipse(*CUP_RIM)
    cv2.fillPoly(m, [(np.array(SPOON_HANDLE, np.float32) * scale).astype(np.int32)], 255, cv2.LINE_AA)
    m = cv2.resize(m, (img.shape[1], img.shape[0]), interpolation=cv2.INTER_AREA)
    out_img = np.dstack([img, m])
    x, y, w, h = cv2.boundingRect((m > 0).astype(np.uint8))
    cv2.imwrite(os.path.join(HERE, "coffee-cutout.png"), out_img[y:y + h, x:x + w])


# Measured on skimage's coffee.png: centre, radii and angle of each rim,
# and the outline of the spoon's handle above the saucer.
SAUCER = (278.5, 228.5, 200.5, 159.0, 0)
CUP_RIM = (290.0, 112.0, 118.0, 94.0, 0)
SPOON_HANDLE = [(397, 79), (405, 69.5), (414, 67), (420.5, 70.5), (420.5, 81), (415, 112), (400, 112)]


def bokeh_and_aurora():
    rng=np.random.default_rng(7)
    W,H=1080,1350
    # bokeh: out-of-focus city lights at night
    img=np.zeros((H,W,3),np.float32)
    yy=np.linspace(0,1,H)[:,None]
    img[...,0]=40+60*yy; img[...,1]=14+20*yy; img[...,2]=20+10*yy  # BGR: deep blue-violet night
    cols=[(80,170,255),(60,120,255),(200,120,255),(255,200,120),(140,220,255)]
    for i in range(160):
        x,y=rng.uniform(0,W),rng.uniform(0,H); r=rng.uniform(20,110)
        c=np.array(cols[rng.integers(len(cols))],np.float32)*rng.uniform(0.3,0.9)
        layer=np.zeros((H,W),np.float32); cv2.circle(layer,(int(x),int(y)),int(r),1.0,-1,cv2.LINE_AA)
        layer=cv2.GaussianBlur(layer,(0,0),r*0.08+1)
        img+=layer[...,None]*c[None,None,:]*0.55
    img=cv2.GaussianBlur(img,(0,0),3)
    img+=rng.normal(0,4,img.shape)
    cv2.imwrite(os.path.join(HERE, 'bokeh.jpg'),np.clip(img,0,255).astype(np.uint8),[cv2.IMWRITE_JPEG_QUALITY,88])
    # aurora: soft mesh gradient with film grain
    xx,yy=np.meshgrid(np.linspace(0,1,W),np.linspace(0,1,H))
    pts=[((0.2,0.15),(255,120,90)),((0.85,0.25),(180,90,255)),((0.3,0.8),(90,200,255)),((0.8,0.85),(255,200,120)),((0.55,0.5),(255,160,200))]
    acc=np.zeros((H,W,3),np.float32); wsum=np.zeros((H,W),np.float32)
    for (px,py),c in pts:
        w=np.exp(-((xx-px)**2+(yy-py)**2)/0.06); acc+=w[...,None]*np.array(c[::-1],np.float32); wsum+=w
    img=acc/wsum[...,None]+rng.normal(0,5,(H,W,3))
    cv2.imwrite(os.path.join(HERE, 'aurora.jpg'),np.clip(img,0,255).astype(np.uint8),[cv2.IMWRITE_JPEG_QUALITY,88])


def coast():
    rng=np.random.default_rng(11)
    W,H=1600,1200; hz=int(H*0.58)
    y=np.linspace(0,1,hz)[:,None]
    top=np.array([70,40,95],np.float32)[::-1]; mid=np.array([235,120,90],np.float32)[::-1]; low=np.array([255,200,130],np.float32)[::-1]
    sky=np.where(y[...,None]<0.6, top+(mid-top)*(y[...,None]/0.6), mid+(low-mid)*((y[...,None]-0.6)/0.4))
    sky=np.repeat(sky,W,axis=1)
    xx,yy=np.meshgrid(np.arange(W),np.arange(hz))
    sx,sy,sr=W*0.62,hz*0.86,70
    d=np.sqrt((xx-sx)**2+(yy-sy)**2)
    glow=np.exp(-(d/260)**2)[...,None]*np.array([120,170,255],np.float32)[::-1]*0.6
    sky=sky+glow
    sun=np.clip((sr+2-d)/4,0,1)[...,None]
    sky=sky*(1-sun)+sun*np.array([255,246,228],np.float32)[::-1]
    # soft clouds: stretched noise bands
    n=rng.normal(0,1,(hz//20+2,W//80+2)).astype(np.float32)
    n=cv2.resize(n,(W,hz),interpolation=cv2.INTER_CUBIC)
    n=cv2.GaussianBlur(n,(0,0),18)
    band=np.exp(-((y-0.45)/0.12)**2)
    sky=sky+ (np.clip(n,0,None)*band)[...,None]*np.array([60,50,70],np.float32)
    # island silhouette
    isl=np.zeros((hz,W),np.float32)
    xs=np.arange(W); prof=hz-1-np.clip(60*np.exp(-((xs-W*0.22)/170)**2)+25*np.exp(-((xs-W*0.33)/90)**2),0,None)
    for x in range(W):
        if prof[x] < hz-2: isl[int(prof[x]):,x]=1
    isl=cv2.GaussianBlur(isl,(3,3),0)
    sky=sky*(1-isl[...,None])+isl[...,None]*np.array([40,30,55],np.float32)[::-1]
    # sea: mirrored sky, darker, broken by horizontal ripples
    sea_h=H-hz
    ref=cv2.GaussianBlur(sky[::-1][:sea_h].copy(),(0,0),sigmaX=6,sigmaY=22)*0.55
    ripple=rng.normal(0,1,(sea_h//3+2,W//40+2)).astype(np.float32)
    ripple=cv2.resize(ripple,(W,sea_h),interpolation=cv2.INTER_LINEAR)
    ripple=cv2.GaussianBlur(ripple,(0,0),sigmaX=25,sigmaY=1.5)
    yy2=np.arange(sea_h)[:,None]
    col=np.exp(-((np.arange(W)[None,:]-sx)/(60+0.9*yy2))**2)
    sparkle=np.clip(ripple,0,None)*col*1.2
    sea=ref*(1+0.25*ripple[...,None])+sparkle[...,None]*np.array([150,200,255],np.float32)[::-1]
    sea*= (1-0.45*(yy2/sea_h))[...,None]
    img=np.vstack([sky,sea])
    img=cv2.GaussianBlur(img,(0,0),1.0)+rng.normal(0,4,(H,W,3))
    cv2.imwrite(os.path.join(HERE, 'coast.jpg'),np.clip(img,0,255).astype(np.uint8),[cv2.IMWRITE_JPEG_QUALITY,88])


if __name__ == "__main__":
    copy_photos()
    cut_coffee()
    bokeh_and_aurora()
    coast()
